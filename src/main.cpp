// kelvo: watches whether the Internet connection answers and logs every
// outage. The same executable controls a running instance; every invocation
// goes through this one start-up sequence.

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "config/command_line.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "config/validation.h"
#include "control/daemon.h"
#include "control/instance.h"
#include "control/signals.h"
#include "logs/log_files.h"
#include "monitor/monitor_loop.h"
#include "monitor/probe.h"
#include "monitor/state_files.h"

namespace {

// Only an existing, readable pid file counts; whether its process still
// lives is not asked, so a stale file blocks until -quit removes it. The file
// is tested once per branch, so checkFile's warnings appear twice.
void refuseWhileAnotherInstanceRuns(const Settings& settings) {
  if (checkFile(settings.pidFile) == FileStatus::EX && !settings.silent) {
    std::cout << "Refusing to start, since there appears to be another KELVO process running.\n"
              << std::flush;
    std::cout << "Issue `kelvo -quit` and try again" << std::endl;
    std::exit(1);
  }
  if (checkFile(settings.pidFile) == FileStatus::EX && settings.silent) std::exit(1);
}

// Line 12 of the start snapshot says how the instance was started; a
// background start forks here and only the background process returns.
void settleRunMode(const Settings& settings) {
  FILE* status = std::fopen(settings.statFile.c_str(), "a");
  if (!settings.daemonize) std::cout << "Staying in foreground.." << std::endl;
  if (status) {
    std::fputs(settings.daemonize ? "Daemonized\n" : "Foreground\n", status);
    // Closed before forking: the background process must not inherit an
    // open output file.
    std::fclose(status);
  }
  if (settings.daemonize) forkIntoBackground(!settings.silent);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string homedir = homeDirectory();
  if (homedir.empty()) {
    std::cerr << "kelvo: cannot determine the home directory: "
                 "condition 'homedir.size()>0' failed"
              << std::endl;
    return 1;
  }
  Settings settings = defaultSettings(homedir, "");
  settings.startDir = currentDirectory();

  prepareStateDirectory(settings.stateDir, settings.logFile, settings.totFile,
                        settings.statFile, "", "", settings.tot6File);

  searchConfigFile(settings, argc);
  makeFileNamesAbsolute(settings);
  parseCommandLine(argc, argv, settings);
  makeFileNamesAbsolute(settings);

  installSignalHandlers();
  refuseWhileAnotherInstanceRuns(settings);

  validateSettings(settings);
  writeStartBanner(settings);
  const ProbeCommands commands = buildProbeCommands(settings);

  writeStartSnapshot(settings);
  FamilyState ipv4;
  FamilyState ipv6;
  readCounters(settings.totFile, ipv4.dropCount, ipv4.downSeconds);

  settleRunMode(settings);

  if (checkFile(settings.pidFile) == FileStatus::ENP) {
    std::cerr << "Can not write pid-file. Terminating..." << std::endl;
    stopFatally("Could not write pid file. Make sure you have permissions to write to ~/.kelvo");
  }
  writePidFile(settings.pidFile);

  monitorLoop(settings, commands, ipv4, ipv6);
}
