#include "control/children.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "control/shutdown.h"
#include "control/signals.h"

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
  outside.pause = pauseFor;
  outside.safePoint = actOnSignals;
  return outside;
}
