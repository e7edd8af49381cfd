#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace {

// Everything the child needs, made ready before vfork: the child may only
// call functions that are safe in a signal handler, and must not change
// anything the parent goes on using afterwards.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const SpawnOptions* options;
  const struct sigaction* defaultAction;
  const sigset_t* noSignals;
};

// A function of its own, never inlined, so that the child works in a stack
// frame below the parent's and leaves the parent's frame as vfork found it.
[[noreturn]] __attribute__((noinline)) void runChild(const ChildPlan& plan) {
  const SpawnOptions& options = *plan.options;
  if (options.newProcessGroup && setpgid(0, 0) != 0) _exit(127);
  // The actions first, the mask after: once unblocked, a signal must find
  // its default action and not a handler of the parent's.
  for (int i = 0; i < options.resetCount; ++i)
    sigaction(options.resetSignals[i], plan.defaultAction, nullptr);
  sigprocmask(SIG_SETMASK, plan.noSignals, nullptr);
  if (options.stdoutFd == STDOUT_FILENO) {
    // dup2 onto itself would leave a close-on-exec flag in place.
    if (fcntl(STDOUT_FILENO, F_SETFD, 0) != 0) _exit(127);
  } else if (options.stdoutFd >= 0 && dup2(options.stdoutFd, STDOUT_FILENO) < 0) {
    _exit(127);
  }
  for (int i = 0; i < options.closeCount; ++i) {
    const int fd = options.closeInChild[i];
    if (fd != STDOUT_FILENO || options.stdoutFd < 0) close(fd);
  }
  execve(plan.program, plan.argv, plan.envp);
  _exit(127);
}

}  // namespace

pid_t spawnShell(const char* command, const SpawnOptions& options, int* error) {
  // The shell is named as when started by name, so that its messages
  // (the failed probes' records among them) read "sh: 1: ..." whatever
  // path it was found at.
  char name[] = "sh";
  char flag[] = "-c";
  char* argv[] = {name, flag, const_cast<char*>(command), nullptr};
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigset_t allSignals;
  sigset_t noSignals;
  sigset_t parentMask;
  sigfillset(&allSignals);
  sigemptyset(&noSignals);
  const ChildPlan plan = {"/bin/sh", argv, options.envp ? options.envp : environ,
                          &options, &defaultAction, &noSignals};

  // No signal may be handled in the child before its actions are reset:
  // the handler would run in the parent's memory.
  sigprocmask(SIG_SETMASK, &allSignals, &parentMask);
  // The child shares errno with the parent until exec; the caller's value
  // is kept.
  const int callerErrno = errno;
  const pid_t child = vfork();
  if (child == 0) runChild(plan);
  const int vforkErrno = errno;
  sigprocmask(SIG_SETMASK, &parentMask, nullptr);
  errno = callerErrno;
  if (child < 0) {
    *error = vforkErrno;
    return -1;
  }
  return child;
}

bool readKept(int fd, std::string* kept, size_t keep, int* error) {
  // Page-aligned: a block that starts inside a page spans one page more in
  // every read, which made each read of a large output about twice as slow.
  alignas(4096) char block[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    if (kept->size() < keep)
      kept->append(block, std::min(keep - kept->size(), static_cast<size_t>(got)));
  }
}

size_t longestShellCommand(const char* const* environment, size_t room) {
  // The shell's path, which the kernel keeps beside the arguments, the
  // name it is started under and -c; the pointers of the arguments and the
  // null ones that end both lists.
  size_t taken = room + sizeof "/bin/sh" + sizeof "sh" + sizeof "-c" + 6 * sizeof(char*);
  for (const char* const* entry = environment; entry && *entry; ++entry)
    taken += std::strlen(*entry) + 1 + sizeof(char*);
  const size_t space = argumentSpace();
  const size_t left = space > taken ? space - taken : 0;
  // The command's own NUL.
  return std::min(longestArgument() - 1, left > 0 ? left - 1 : 0);
}
