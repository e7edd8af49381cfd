#include "control/children.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "control/resolve.h"
#include "control/signals.h"
#include "control/validation.h"
#include "platform/process.h"
#include "platform/route.h"
#include "platform/spawn.h"

extern char** environ;

namespace {

// Every signal the monitor catches: until exec the child runs in the
// monitor's memory, so they start at their default action there. The
// numbers must outlive the options that point at them.
SpawnOptions childOptions(const SignalNumbers& caught) {
  SpawnOptions options;
  options.resetSignals = caught.numbers;
  options.resetCount = caught.count;
  return options;
}

// Keeps what the output holds as text: a NUL byte ends a line's text, as
// it does for the line reading of a shell's pipe.
void keepOutput(ProbeOutput& output, const char* data, size_t size, bool* afterNul) {
  size_t begin = 0;
  for (size_t i = 0; i < size; ++i) {
    if (*afterNul) {
      if (data[i] == '\n') *afterNul = false;
      begin = i + 1;
    } else if (data[i] == '\0') {
      appendOutput(output, data + begin, i - begin);
      *afterNul = true;
    }
  }
  if (!*afterNul && begin < size) appendOutput(output, data + begin, size - begin);
}

// Ends a probe that a stop signal overtook, with its process group, and
// collects it: a killed child ends at once.
void endProbe(pid_t child) {
  killpg(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// The commands started to run beside each other: the pipes of all of them
// are read as they have something, and each child is collected when its
// pipe ends. Nothing here is shared with another pool.
class ShellPool {
 public:
  ShellStart start(const std::string& command, ProbeOutput& output) {
    ShellStart started;
    int ends[2];
    if (pipe(ends) != 0) {
      started.error = errno;
      return started;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // A probe that must be ended takes its program with it: a group of
    // its own.
    const SignalNumbers caught = caughtSignalNumbers();
    SpawnOptions options = childOptions(caught);
    options.stdoutFd = ends[1];
    options.newProcessGroup = true;
    int failed = 0;
    const pid_t child = spawnShell(command.c_str(), options, &failed);
    close(ends[1]);
    if (child < 0) {
      close(ends[0]);
      started.error = failed;
      return started;
    }
    started.handle = next_++;
    running_.push_back({started.handle, child, ends[0], &output, false});
    return started;
  }

  ShellEnd await() {
    ShellEnd ended;
    while (!running_.empty()) {
      fds_.clear();
      for (const Running& run : running_) fds_.push_back(run.fd);
      const int ready = awaitAnyReadable(fds_.data(), fds_.size());
      if (ready < 0) return stopAll();
      Running& run = running_[static_cast<size_t>(ready)];
      const ssize_t got = read(run.fd, block_, sizeof block_);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        if (run.output->length + 1 < sizeof run.output->text)
          keepOutput(*run.output, block_, static_cast<size_t>(got), &run.afterNul);
        continue;
      }
      // The pipe ended: the program is done or about to be.
      close(run.fd);
      ended.handle = run.handle;
      const pid_t child = run.child;
      running_.erase(running_.begin() + ready);
      if (!awaitChild(child, &ended.run.status, &ended.run.error)) {
        endProbe(child);
        return stopAll();
      }
      return ended;
    }
    return ended;
  }

  void endAll() {
    for (const Running& run : running_) {
      close(run.fd);
      endProbe(run.child);
    }
    running_.clear();
  }

 private:
  struct Running {
    int handle;
    pid_t child;
    int fd;
    ProbeOutput* output;
    bool afterNul;
  };

  ShellEnd stopAll() {
    endAll();
    ShellEnd ended;
    ended.run.stopped = true;
    return ended;
  }

  std::vector<Running> running_;
  std::vector<int> fds_;  // the pipes waited for, kept to spare an allocation per wait
  int next_ = 0;
  // Large reads: output beyond what is kept is read and dropped at the
  // speed of the pipe.
  char block_[1 << 16];
};

}  // namespace

ShellRun runShellPipe(const std::string& command, ProbeOutput& output) {
  const std::unique_ptr<ShellPool> pool(new ShellPool);
  const ShellStart started = pool->start(command, output);
  if (started.handle < 0) {
    ShellRun run;
    run.started = false;
    run.error = started.error;
    return run;
  }
  return pool->await().run;
}

void runHookCommand(const std::string& command, const HookContext& context) {
  // A hook that is not set runs nothing: its shell, two at each outage,
  // was most of what an outage cost.
  if (command.empty()) return;
  const std::vector<std::string> variables = hookEnvironment(environ, context);
  std::vector<char*> environment;
  for (const std::string& variable : variables)
    environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  const SignalNumbers caught = caughtSignalNumbers();
  SpawnOptions options = childOptions(caught);
  options.envp = environment.data();
  int failed = 0;
  const pid_t child = spawnShell(command.c_str(), options, &failed);
  if (child < 0) return;
  int status = 0;
  int error = 0;
  // A stop signal ends the wait: the hook is the user's command and is
  // left to finish on its own.
  awaitChild(child, &status, &error);
}

Outside systemOutside(const std::function<std::optional<LoopEnd>()>& safePoint) {
  Outside outside;
  outside.shell = runShellPipe;
  // The probes of a round share one pool, as long as the instance lives.
  const std::shared_ptr<ShellPool> pool(new ShellPool);
  outside.startShell = [pool](const std::string& command, ProbeOutput& output) {
    return pool->start(command, output);
  };
  outside.awaitShell = [pool] { return pool->await(); };
  outside.endShells = [pool] { pool->endAll(); };
  outside.hook = runHookCommand;
  outside.now = [] { return time(nullptr); };
  outside.wallSeconds = [] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  outside.steady = steadySeconds;
  outside.pause = [](int seconds) {
    const double before = suspendedSeconds();
    pauseFor(seconds);
    return suspendedSeconds() - before;
  };
  outside.safePoint = safePoint;
  outside.defaultGateway = [](Family family, Gateway* gateway) {
    std::string error;
    return defaultGateway(socketFamilyOf(family), gateway, &error);
  };
  outside.routeInterface = [](Family family, const std::string& address) {
    std::string interface;
    std::string error;
    if (!routeInterface(socketFamilyOf(family), address, &interface, &error)) interface.clear();
    return interface;
  };
  outside.interfaceState = [](const std::string& name, Family family, InterfaceState* state) {
    std::string error;
    return interfaceState(name, socketFamilyOf(family), state, &error);
  };
  outside.resolve = [](const std::vector<std::string>& hosts, Family family, double seconds,
                       const std::function<void()>& meanwhile) {
    std::vector<PendingLookup> lookups;
    for (const std::string& host : hosts) lookups.push_back(startLookup(host, family, seconds));
    meanwhile();
    std::vector<Resolution> found(hosts.size());
    for (size_t i = 0; i < lookups.size(); ++i) {
      std::string address;
      if (finishLookup(lookups[i], &address, &found[i].text)) continue;
      // Without a text there was nothing to tell: a stop signal, or no
      // process for the lookup.
      found[i].outcome = !found[i].text.empty()    ? Resolution::Outcome::failed
                         : pendingStopSignal() != 0 ? Resolution::Outcome::stopped
                                                    : Resolution::Outcome::unasked;
    }
    return found;
  };
  return outside;
}

bool verifyHostInChild(const std::string& host, Family family, std::string* reason) {
  int ends[2];
  if (pipe(ends) != 0) return verifyHost(host, family, reason);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return verifyHost(host, family, reason);
  }
  if (child == 0) {
    close(ends[0]);
    std::string text;
    const bool found = verifyHost(host, family, &text);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t written = write(ends[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<size_t>(written);
    }
    _exit(found ? 0 : 1);
  }
  close(ends[1]);
  std::string text;
  bool stopped = false;
  for (;;) {
    if (!awaitReadable(ends[0])) {
      stopped = true;
      break;
    }
    char buffer[512];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = -1;
  int error = 0;
  if (stopped || !awaitChild(child, &status, &error)) {
    // The resolver is of no use any more; a killed child ends at once.
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    reason->clear();
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *reason = text;
  return false;
}
