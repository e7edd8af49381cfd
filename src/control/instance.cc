#include "control/instance.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "base/files.h"
#include "platform/process.h"
#include "store/pid_file.h"
#include "store/status_file.h"

namespace {

const char kStaleMessage[] = "Removing possibly stale PID-file..";

// The pid file may outlive its instance, and the id may since have been
// given to another program; only a process running this same program is
// taken for the instance. The invoking process never is.
bool isRunningInstance(pid_t pid) {
  std::string name;
  std::string ownName;
  return pid != getpid() && processCommandName(pid, &name) &&
         processCommandName(getpid(), &ownName) && name == ownName;
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

const char* signalName(int signal) { return signal == SIGUSR1 ? "SIGUSR1" : "SIGTERM"; }

SignalResult noInstance(bool silent) {
  if (!silent) {
    std::cerr << "There doesn't seem to be an KELVO process running." << std::endl;
    std::cerr << "Or perhaps the PID file is missing." << std::endl;
  }
  return SignalResult::notDelivered;
}

}  // namespace

SignalResult signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                                   const std::string& statFile) {
  if (checkFile(pidFile) == FileStatus::missing) return noInstance(silent);
  if (checkFile(pidFile) == FileStatus::unreadable) return noInstance(silent);

  const std::string pidText = readPidText(pidFile);
  pid_t pid = 0;
  if (!parsePid(pidText, &pid)) {
    std::cerr << "kelvo: " << pidFile << " does not hold a valid process id" << std::endl;
    std::remove(pidFile.c_str());
    return SignalResult::notDelivered;
  }

  if (signal == SIGUSR1 && statusSaysDaemonized(statFile)) {
    std::cout << "The currently running instance of kelvo is already detached." << std::endl;
    return SignalResult::alreadyDetached;
  }

  if (!silent) {
    std::cout << "Sending process " << pidText << " the " << signalName(signal) << " (signal "
              << signal << ")..." << std::endl;
  }

  if (!isRunningInstance(pid)) {
    if (processExists(pid)) std::cout << kStaleMessage << std::endl;
    std::remove(pidFile.c_str());
    return SignalResult::notDelivered;
  }
  if (kill(pid, signal) == 0) {
    if (!silent) {
      std::cout << (signal == SIGUSR1 ? "Process detached successfully... "
                                      : "Process terminated successfully...")
                << std::endl;
    }
    return SignalResult::delivered;
  }
  if (errno != ESRCH) {
    std::perror("kill");
    std::cout << kStaleMessage << std::endl;
  }
  std::remove(pidFile.c_str());
  return SignalResult::notDelivered;
}
