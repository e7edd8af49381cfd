#include "control/children.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "config/validation.h"
#include "control/shutdown.h"
#include "control/signals.h"
#include "platform/process.h"

extern char** environ;

ShellRun runShellPipe(const std::string& command, ProbeOutput& output) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    run.started = false;
    run.error = errno;
    return run;
  }
  char line[1024];
  for (;;) {
    if (std::fgets(line, sizeof line, pipe)) {
      size_t length = 0;
      while (length < sizeof line && line[length]) ++length;
      appendOutput(output, line, length);
    } else if (std::ferror(pipe) && errno == EINTR) {
      // A signal cut the read short; the rest of the output is still to
      // come.
      std::clearerr(pipe);
    } else {
      break;
    }
  }
  run.status = pclose(pipe);
  if (run.status == -1) run.error = errno;
  return run;
}

void runHookCommand(const std::string& command) {
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command.c_str()), nullptr};
  pid_t child;
  if (posix_spawn(&child, shell, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

Outside systemOutside() {
  Outside outside;
  outside.shell = runShellPipe;
  outside.hook = runHookCommand;
  outside.now = [] { return time(nullptr); };
  outside.steady = steadySeconds;
  outside.pause = pauseFor;
  outside.safePoint = actOnSignals;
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
