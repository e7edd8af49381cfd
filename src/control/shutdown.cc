#include "control/shutdown.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base/files.h"
#include "base/messages.h"
#include "config/settings.h"
#include "control/background.h"
#include "control/signals.h"
#include "platform/process.h"
#include "store/pid_file.h"

namespace {

// The home directory as the instance's environment gives it now, with the
// two lines that say so when it had to come from the password database;
// every signal that is acted on says them first. Empty when none is found.
std::string currentHomeDirectory() {
  bool fromPasswordDatabase = false;
  const std::string homedir = homeDirectory(&fromPasswordDatabase);
  if (fromPasswordDatabase) {
    std::cout << "Could not read environment variable $HOME.. It's very recomended to set this."
              << std::endl;
    std::cout << "Reverted to passwd struct.." << std::endl;
  }
  return homedir;
}

// The pid file path is recomputed here rather than taken from start-up, so
// that it follows the environment the instance has now. Empty when no home
// directory can be found.
std::string currentPidFile() {
  const std::string homedir = currentHomeDirectory();
  if (homedir.empty()) {
    std::cout << "Could not determine the home directory; the pid file was left in place."
              << std::endl;
    return "";
  }
  return pidFileOf(homedir);
}

void removePidFile(PidFile& held) {
  const std::string pidFile = currentPidFile();
  if (!pidFile.empty() && std::remove(pidFile.c_str()) != 0) {
    std::cout << "Could not remove " << pidFile << ": " << std::strerror(errno) << std::endl;
  }
  closePidFile(held);
}

void reportCaught(int signal, const char* action) {
  std::cout << "Caught " << caughtSignal(signal).shownName << " (signal " << signal << "), "
            << action << std::endl;
}

}  // namespace

std::optional<LoopEnd> actOnSignals(Monitor& monitor) {
  const int signal = takePendingSignal();
  if (signal == 0) return std::nullopt;
  LoopEnd end;
  if (signal != SIGUSR1) {
    end.kind = LoopEnd::Kind::stopSignal;
    end.signal = signal;
    return end;
  }
  // The pid file and its lock stay with the instance through the move:
  // the background process inherits the lock and writes its own id in
  // place (or makes the file anew when it was removed) before this process
  // ends, so that no moment exists in which a second start could run or
  // -quit would find an id that has ended.
  currentHomeDirectory();
  reportCaught(SIGUSR1, "detaching...");
  const Background background = forkIntoBackground(true, true, monitor.pidFile);
  switch (background.role) {
    case Background::Role::background: break;
    case Background::Role::handedOver:
    case Background::Role::helper:
      end.kind = LoopEnd::Kind::leave;
      end.status = background.status;
      return end;
    case Background::Role::failed: {
      // A background process that went before it could say so may have
      // named itself already; the instance names itself again.
      Failure failure;
      takeOverPidFile(monitor.pidFile, &failure);
      break;
    }
  }
  return std::nullopt;
}

int shutDown(Monitor& monitor, int signal, bool removesPidFile) {
  flushBacklog(monitor.backlog);
  recordHistoryStop(monitor, time(nullptr), steadySeconds(), caughtSignal(signal).historyName);
  abandonBacklog(monitor.backlog);
  sayBacklogNotices(monitor);
  if (removesPidFile) removePidFile(monitor.pidFile);
  closePidFile(monitor.pidFile);
  reportCaught(signal, "aborting...");
  if (signal == SIGPIPE) {
    std::cout << "This signal is caught when a program tries to write to something"
                 "\nthat isn't there. Do you have a shell?"
              << std::endl;
  }
  return signal == SIGPIPE ? 1 : 0;
}

void stopFatally(Monitor& monitor, const char* message) {
  logToSystem(message);
  shutDown(monitor, SIGTERM);
  std::exit(1);
}

const char kPidFileMessage[] =
    "Could not write pid file. Make sure you have permissions to write to ~/.kelvo";
