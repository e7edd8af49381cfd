// kelvo: watches whether the Internet connection answers and logs every
// outage. The same executable controls a running instance; every invocation
// goes through this one start-up sequence, and this file is where the
// process ends (apart from the fatal stop in control/shutdown).

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/messages.h"
#include "commands/command_table.h"
#include "config/command_line.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "control/background.h"
#include "control/children.h"
#include "control/shutdown.h"
#include "control/signals.h"
#include "control/validation.h"
#include "monitor/catch_up.h"
#include "monitor/cycle.h"
#include "monitor/probe.h"
#include "platform/process.h"
#include "store/counter_file.h"
#include "store/log_file.h"
#include "store/pid_file.h"
#include "store/state_directory.h"
#include "store/status_file.h"

namespace {

// Only an existing, readable pid file counts; whether its process still
// lives is not asked, so a stale file blocks until -quit removes it. The file
// is tested once per branch, so checkFile's warnings appear twice.
bool anotherInstanceRuns(const Settings& settings) {
  if (checkFile(settings.pidFile) == FileStatus::readable && !settings.silent) {
    std::cout << "Refusing to start, since there appears to be another KELVO process running.\n"
              << std::flush;
    std::cout << "Issue `kelvo -quit` and try again" << std::endl;
    return true;
  }
  return checkFile(settings.pidFile) == FileStatus::readable && settings.silent;
}

// A file in the way of one an invocation opens (a FIFO, a device, a
// socket or a directory) ends the invocation at once with one line.
bool refuse(bool (*check)(const std::vector<std::string>&, Failure*),
            const std::vector<std::string>& paths) {
  Failure failure;
  if (check(paths, &failure)) return true;
  reportFailure(failure);
  return false;
}

// The state files a start writes, each of which must be a regular file
// or missing. The run file of a family the run leaves out is removed.
std::vector<std::string> stateFilesWritten(const Settings& s) {
  std::vector<std::string> paths = {s.statFile, s.historyFile, s.causeFile, s.metricsFile};
  for (const FamilyConfig& f : s.families) paths.insert(paths.end(), {f.counterFile, f.runFile});
  return paths;
}

// The files a start opens whose directory case has a refusal of its own:
// the logs and failed-probe files in validation, with its hint, and the
// pid file's stop once the start has gone so far.
std::vector<std::string> outputFilesOpened(const Settings& s) {
  std::vector<std::string> paths = {s.pidFile};
  for (const FamilyConfig& f : s.families)
    paths.insert(paths.end(), {f.logFile, f.htmlFile, f.errfile});
  return paths;
}

// A command that ends by a signal (Control-C in the pager) ends the process
// the way the signal would have, so that a calling shell sees it.
int endCommand(const Exit& exit) {
  if (exit.signal != 0) {
    std::signal(exit.signal, SIG_DFL);
    std::raise(exit.signal);
  }
  return exit.status;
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
  Failure failure;
  const FamilyConfig& v4 = settings.of(Family::ipv4);
  const FamilyConfig& v6 = settings.of(Family::ipv6);
  // Every invocation reads tot6 as the state directory is prepared; a
  // directory there has the preparation's own message.
  if (!refuse(refuseSpecialFiles, {v6.counterFile})) return 1;
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A -reset that will leave the state directory alone (a link, or
  // another user's) must leave it as it found it: the preparation, which
  // would make files in it, is not done for it.
  Failure refusal;
  const bool prepares = !asksForReset(words) || mayReset(settings.stateDir, &refusal);
  if (!currentDirectory(&settings.startDir, &failure) ||
      (prepares && !prepareStateDirectory(settings.stateDir, v4.logFile, v4.counterFile,
                                          settings.statFile, v6.counterFile, &failure))) {
    reportFailure(failure);
    return 1;
  }

  if (!searchConfigFile(settings, argc, &failure)) {
    reportFailure(failure);
    return 1;
  }
  makeFileNamesAbsolute(settings);
  CommandLine line;
  if (!scanCommandLine(words, settings, optionTable(), &line, &failure)) {
    reportFailure(failure);
    return 1;
  }
  // Checked as each use will open them: a command's own files with the
  // names as they stand, a start's with the names made absolute.
  if (line.command) {
    if (line.command->opens && !refuse(refuseNonFiles, line.command->opens(settings))) return 1;
    return endCommand(line.command->handler(settings, line));
  }
  makeFileNamesAbsolute(settings);
  if (!refuse(refuseNonFiles, stateFilesWritten(settings)) ||
      !refuse(refuseSpecialFiles, outputFilesOpened(settings)))
    return 1;

  // From here on a stop signal is acted on between the steps, and the
  // first one received decides how the start ends.
  Monitor monitor;
  installSignalHandlers();
  // The claim makes the pid file, locked and naming this process; a file
  // in its way that went before it could be looked at (an instance that
  // just ended) is claimed again.
  Failure claimFailure;
  PidClaim claim;
  std::string unsaid;
  int attempts = 0;
  do {
    claim = claimPidFile(settings.pidFile, &monitor.pidFile, &claimFailure);
  } while (claim == PidClaim::present && ++attempts < 3 &&
           examineFile(settings.pidFile, false, &unsaid) == FileStatus::missing);
  const auto stopOr = [&monitor](int status) {
    if (pendingStopSignal() != 0) return shutDown(monitor, takePendingSignal());
    releasePidFile(monitor.pidFile);
    return status;
  };
  // A start without a pid file could be neither found nor stopped.
  const bool refused = claim == PidClaim::unavailable ||
                       (claim == PidClaim::present && anotherInstanceRuns(settings));
  if (claim == PidClaim::unavailable) std::cerr << claimFailure.text << std::flush;
  if (refused) return pendingStopSignal() != 0 ? shutDown(monitor, takePendingSignal(), false) : 1;
  if (pendingStopSignal() != 0) return stopOr(1);
  // The only writer of the state files may clear what a killed one left.
  if (claim == PidClaim::claimed) {
    std::vector<std::string> written = {settings.statFile, settings.causeFile,
                                        settings.metricsFile};
    for (const FamilyConfig& f : settings.families) {
      written.push_back(f.counterFile);
      written.push_back(f.runFile);
    }
    for (const std::string& path : written)
      if (!path.empty()) removeStaleTemporaries(path);
    catchUpWithHistory(settings);
  }

  if (!validateSettings(settings, verifyHostInChild, &failure)) {
    if (pendingStopSignal() != 0) return stopOr(1);
    reportFailure(failure);
    return stopOr(1);
  }
  writeStartBanner(settings.families, settings.family, time(nullptr));
  if (!removeStatusFile(settings.statFile, &failure)) reportFailure(failure);
  const ProbeCommands commands = buildProbeCommands(settings);

  // A snapshot that cannot be written is said, and the monitor goes on, as
  // it does when a later snapshot fails: the log still gets every record.
  const StatusView status =
      statusViewOf(settings.statFile, settings.families, settings.interval, settings.dinterval);
  if (!writeStartSnapshot(status, settings.family, &failure)) {
    reportFailure(failure);
    monitor.unwritable.insert(settings.statFile);
  }
  FamilyState& ipv4 = monitor.of(Family::ipv4);
  readCounters(v4.counterFile, ipv4.dropCount, ipv4.downSeconds);
  beginRunRecords(monitor, settings, time(nullptr), steadySeconds());
  if (pendingStopSignal() != 0) return stopOr(1);

  // Line 12 of the start snapshot says how the instance was started; it is
  // written before forking, so that the background process inherits no
  // open output file.
  appendRunMode(settings.statFile, settings.daemonize);
  if (!settings.daemonize) {
    std::cout << "Staying in foreground.." << std::endl;
  } else {
    const Background background = forkIntoBackground(!settings.silent, false, monitor.pidFile);
    if (background.role == Background::Role::helper) _exit(background.status);
    if (background.role == Background::Role::handedOver) {
      // No background process took the pid file over.
      if (background.status != 0) releasePidFile(monitor.pidFile);
      _exit(background.status);
    }
  }

  // A pid file that was there and cannot be read would leave an instance
  // nobody can find or stop; the start ends here, after the banner and the
  // move into the background. The system log hears of it first, then the
  // user.
  if (!holdsPidFile(monitor.pidFile)) {
    logToSystem(kPidFileMessage);
    std::cerr << "Can not write pid-file. Terminating..." << std::endl;
    shutDown(monitor, SIGTERM);
    return 1;
  }
  if (pendingStopSignal() != 0) return stopOr(1);
  recordHistoryStart(monitor, settings, time(nullptr), steadySeconds());

  const Outside outside = systemOutside([&monitor] { return actOnSignals(monitor); });
  const LoopEnd end = monitorLoop(monitor, settings, commands, outside);
  switch (end.kind) {
    case LoopEnd::Kind::stopSignal: return shutDown(monitor, end.signal);
    case LoopEnd::Kind::fatal: stopFatally(monitor, end.message);
    case LoopEnd::Kind::leave: _exit(end.status);
  }
  return 1;
}
