#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/scratch.h"

namespace {

struct Finished {
  int status = -1;  // the raw wait status
  std::string out;
};

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Runs command with its standard output in a pipe, the way a probe runs.
Finished runCaptured(const std::string& command, SpawnOptions options = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  options.stdoutFd = fds[1];
  // The write end is closed in the child too, so that the end of the
  // command is the end of its output.
  std::vector<int> closing(options.closeInChild, options.closeInChild + options.closeCount);
  closing.push_back(fds[1]);
  options.closeInChild = closing.data();
  options.closeCount = static_cast<int>(closing.size());
  int error = 0;
  const pid_t pid = spawnShell(command.c_str(), options, &error);
  close(fds[1]);
  Finished finished;
  EXPECT_GT(pid, 0) << error;
  EXPECT_TRUE(readKept(fds[0], &finished.out, 1 << 20, &error)) << error;
  close(fds[0]);
  if (pid > 0) finished.status = waitFor(pid);
  return finished;
}

// Sets the action of a signal for one test and puts the old one back.
class SignalAction {
 public:
  SignalAction(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &old_);
  }
  ~SignalAction() { sigaction(signal_, &old_, nullptr); }

 private:
  int signal_;
  struct sigaction old_ {};
};

extern "C" void ignoreDelivery(int) {}

TEST(SpawnShell, ReportsTheCommandsEndAndOutput) {
  struct Case {
    const char* command;
    bool signaled;
    int code;  // exit status, or the signal that ended it
    const char* out;
  } cases[] = {
      {"exit 0", false, 0, ""},
      {"printf 'two\\nlines'; exit 3", false, 3, "two\nlines"},
      {"echo seen; echo unseen >&2; exit 0", false, 0, "seen\n"},
      {"kill -TERM $$", true, SIGTERM, ""},
      {"no-such-program-anywhere 2>/dev/null", false, 127, ""},
      // Started by name, as a user's shell would be: its messages begin
      // with "sh", not with its path.
      {"echo \"$0\"", false, 0, "sh\n"},
      // A PATH of the system's folders alone: one the user may not search
      // (root's own, kept by su) makes the shell say "Permission denied".
      {"PATH=/usr/bin:/bin no-such-program-anywhere 2>&1", false, 127,
       "sh: 1: no-such-program-anywhere: not found\n"},
  };
  for (const Case& c : cases) {
    const Finished finished = runCaptured(c.command);
    ASSERT_EQ(WIFSIGNALED(finished.status), c.signaled) << c.command;
    EXPECT_EQ(c.signaled ? WTERMSIG(finished.status) : WEXITSTATUS(finished.status), c.code)
        << c.command;
    EXPECT_EQ(finished.out, c.out) << c.command;
  }
}

TEST(SpawnShell, StandardErrorStaysThatOfTheParent) {
  scratch::Dir dir;
  const std::string path = dir.path + "/err";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int savedErr = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  const Finished finished = runCaptured("echo to-out; echo to-err >&2");
  dup2(savedErr, STDERR_FILENO);
  close(savedErr);
  close(file);
  EXPECT_EQ(finished.out, "to-out\n");
  EXPECT_EQ(scratch::readText(path), "to-err\n");
}

TEST(SpawnShell, ResetsOnlyTheListedSignalsAndUnblocksAll) {
  // The parent ignores SIGUSR1 and SIGUSR2, catches SIGHUP and blocks
  // SIGTERM; only SIGUSR1 is listed. Each command sends itself one signal:
  // one with its default action ends the shell, an ignored one does not.
  const SignalAction usr1(SIGUSR1, SIG_IGN);
  const SignalAction usr2(SIGUSR2, SIG_IGN);
  const SignalAction hup(SIGHUP, ignoreDelivery);
  sigset_t term, parentMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &parentMask);

  const int reset[] = {SIGUSR1};
  SpawnOptions options;
  options.resetSignals = reset;
  options.resetCount = 1;
  struct Case {
    const char* command;
    int endedBy;  // 0: exited, with status 0
  } cases[] = {
      {"kill -USR1 $$; exit 0", SIGUSR1},
      {"kill -USR2 $$; exit 0", 0},
      // A caught signal is reset by exec itself.
      {"kill -HUP $$; exit 0", SIGHUP},
      {"kill -TERM $$; exit 0", SIGTERM},
  };
  for (const Case& c : cases) {
    const int status = runCaptured(c.command, options).status;
    if (c.endedBy) {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.command << ": " << status;
      EXPECT_EQ(WTERMSIG(status), c.endedBy) << c.command;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.command << ": " << status;
    }
  }

  // The child's changes stayed in the child.
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, ignoreDelivery);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, &parentMask, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGTERM));
  EXPECT_FALSE(sigismember(&mask, SIGUSR1));
}

TEST(SpawnShell, ClosesTheListedDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string write = "{ echo x >&" + std::to_string(fds[1]) + "; } 2>/dev/null";
  SpawnOptions keeping;
  SpawnOptions closing;
  closing.closeInChild = &fds[1];
  closing.closeCount = 1;
  const int kept = runCaptured(write, keeping).status;
  const int closed = runCaptured(write, closing).status;
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(WIFEXITED(kept) && WEXITSTATUS(kept) == 0) << kept;
  EXPECT_TRUE(WIFEXITED(closed) && WEXITSTATUS(closed) != 0) << closed;
}

TEST(SpawnShell, PassesTheGivenEnvironment) {
  char variable[] = "KELVO_SPAWN_PROBE=given";
  char* const envp[] = {variable, nullptr};
  SpawnOptions options;
  options.envp = envp;
  setenv("KELVO_SPAWN_PARENT", "inherited", 1);
  EXPECT_EQ(runCaptured("echo \"$KELVO_SPAWN_PROBE/$KELVO_SPAWN_PARENT\"", options).out,
            "given/\n");
  EXPECT_EQ(runCaptured("echo \"$KELVO_SPAWN_PROBE/$KELVO_SPAWN_PARENT\"").out, "/inherited\n");
  unsetenv("KELVO_SPAWN_PARENT");
}

TEST(SpawnShell, ShellThatCannotBeExecutedEndsWith127) {
  // No system takes a single argument of 4 MiB (E2BIG); were the shell
  // started anyway, it would exit with 5.
  const std::string command = "exit 5 " + std::string(4 << 20, ' ');
  const int status = runCaptured(command).status;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

// A command as long as longestShellCommand allows starts beside the
// environment it was measured with and strings of the room it kept, also
// when the environment is so large that the bound of the arguments and the
// environment together leaves less than the bound of one argument. The
// room once kept beside the latter alone was too little there.
TEST(LongestShellCommand, StartsBesideTheEnvironmentItWasMeasuredWith) {
  const size_t room = 4096;
  for (const size_t padding : {size_t{0}, argumentSpace() - longestArgument() / 2}) {
    SCOPED_TRACE(padding);
    // Variables of a quarter of the longest argument each: Linux bounds
    // every string of the environment as it bounds each argument.
    std::vector<std::string> variables;
    for (size_t left = padding; left > 0;) {
      const size_t size = std::min(left, longestArgument() / 4);
      variables.push_back("KELVO_PAD=" + std::string(size, 'p'));
      left -= size;
    }
    std::vector<char*> measured;
    for (std::string& variable : variables) measured.push_back(&variable[0]);
    measured.push_back(nullptr);
    const size_t most = longestShellCommand(measured.data(), room);
    std::string beside = "KELVO_BESIDE=" + std::string(room - 100, 'b');
    std::vector<char*> given = measured;
    given.back() = &beside[0];
    given.push_back(nullptr);
    SpawnOptions options;
    options.envp = given.data();
    const std::string command = "exit 7";
    const int status = runCaptured(command + std::string(most - command.size(), ' '), options).status;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7) << most;
    if (padding == 0) continue;
    EXPECT_LT(most + room, longestArgument());
    const std::string before = command + std::string(longestArgument() - room, ' ');
    EXPECT_EQ(WEXITSTATUS(runCaptured(before, options).status), 127)
        << "the shell was started: the case shows nothing";
  }
}

TEST(SpawnShell, KeepsTheCallersErrno) {
  errno = EDOM;
  runCaptured("exit 0");
  EXPECT_EQ(errno, EDOM);
}

TEST(ReadKept, KeepsTheFirstCharactersAndDrainsTheRest) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const size_t total = 1 << 20;
  std::string sent(total, ' ');
  for (size_t i = 0; i < total; ++i) sent[i] = static_cast<char>('a' + i % 26);
  size_t written = 0;
  // The writer finishes only if every byte is read.
  std::thread writer([&] {
    while (written < total) {
      const ssize_t n = ::write(fds[1], sent.data() + written, total - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  std::string kept = "ab";
  int error = 0;
  const bool ok = readKept(fds[0], &kept, 1023, &error);
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(written, total);
  EXPECT_EQ(kept, "ab" + sent.substr(0, 1021));
  // What was dropped never passed through the string.
  EXPECT_LT(kept.capacity(), 4096u);
}

TEST(ReadKept, ReportsAFailedRead) {
  std::string kept;
  int error = 0;
  EXPECT_FALSE(readKept(-1, &kept, 1023, &error));
  EXPECT_EQ(error, EBADF);
}

}  // namespace
