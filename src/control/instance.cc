#include "control/instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>

#include "base/files.h"
#include "config/config_file.h"
#include "control/signals.h"
#include "platform/process.h"
#include "store/pid_file.h"
#include "store/status_file.h"

namespace {

const char kStaleMessage[] = "Removing possibly stale PID-file..";

// Without a lock the id may since have been given to another program: only
// a process running this same program is taken for the instance. The
// invoking process never is, nor a zombie, nor, for root (whose signal
// would reach anyone), a process of another user.
bool isRunningInstance(pid_t pid) {
  ProcessInfo info;
  std::string ownName;
  if (pid == getpid() || !processInfo(pid, &info) || !processCommandName(getpid(), &ownName))
    return false;
  if (info.name != ownName || info.zombie) return false;
  return getuid() != 0 || info.uid == 0;
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

bool processGone(pid_t pid) {
  ProcessInfo info;
  return !processExists(pid) || (processInfo(pid, &info) && info.zombie);
}

void nap() {
  struct timespec step = {0, 20 * 1000 * 1000};
  nanosleep(&step, nullptr);
}

// A stopped instance has ended when its lock is free and its process is
// gone or a zombie: the lock goes with the removal of the file, moments
// before the process has finished.
bool awaitEnd(const std::string& pidFile, pid_t pid, bool locked, double seconds) {
  const double deadline = steadySeconds() + seconds;
  for (;;) {
    if ((!locked || pidFileLock(pidFile) != PidLock::held) && processGone(pid)) return true;
    if (steadySeconds() >= deadline) return false;
    nap();
  }
}

// Between its claim and the write of its id, a starting instance holds an
// empty file; its id follows within moments.
std::string awaitPidText(const std::string& pidFile, PidLock lock) {
  std::string text = readPidText(pidFile);
  pid_t pid = 0;
  const double deadline = steadySeconds() + 2.0;
  while (lock == PidLock::held && !parsePid(text, &pid) && steadySeconds() < deadline) {
    nap();
    text = readPidText(pidFile);
    lock = pidFileLock(pidFile);
  }
  return text;
}

SignalResult noInstance(bool silent) {
  if (!silent) {
    std::cerr << "There doesn't seem to be an KELVO process running." << std::endl;
    std::cerr << "Or perhaps the PID file is missing." << std::endl;
  }
  return SignalResult::notDelivered;
}

}  // namespace

Instance findInstance(const std::string& pidFile) {
  Instance instance;
  struct stat info;
  if (stat(pidFile.c_str(), &info) != 0) return instance;
  const PidLock lock = pidFileLock(pidFile);
  instance.lockless = lock == PidLock::unsupported;
  instance.pidText = awaitPidText(pidFile, lock);
  const bool numbered = parsePid(instance.pidText, &instance.pid);
  if (!numbered) instance.pid = 0;
  bool running = lock == PidLock::held;
  if (instance.lockless) running = numbered && isRunningInstance(instance.pid);
  instance.liveness = running ? Liveness::running : Liveness::stale;
  return instance;
}

std::string locklessNote(const std::string& pidFile) {
  return "kelvo: " + pidFile + " cannot be locked here; the instance is told by its name only\n";
}

SignalResult signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                                   const std::string& statFile) {
  if (checkFile(pidFile) == FileStatus::missing) return noInstance(silent);
  if (checkFile(pidFile) == FileStatus::unreadable) return noInstance(silent);

  const Instance instance = findInstance(pidFile);
  if (instance.lockless) std::cerr << locklessNote(pidFile) << std::flush;
  if (instance.pid <= 0) {
    std::cerr << "kelvo: " << pidFile << " does not hold a valid process id" << std::endl;
    std::remove(pidFile.c_str());
    return SignalResult::notDelivered;
  }
  const pid_t pid = instance.pid;

  if (signal == SIGUSR1 && statusSaysDaemonized(statFile)) {
    std::cout << "The currently running instance of kelvo is already detached." << std::endl;
    return SignalResult::alreadyDetached;
  }

  if (!silent) {
    std::cout << "Sending process " << instance.pidText << " the "
              << caughtSignal(signal).shownName << " (signal " << signal << ")..." << std::endl;
  }

  if (instance.liveness != Liveness::running) {
    if (processExists(pid)) std::cout << kStaleMessage << std::endl;
    std::remove(pidFile.c_str());
    return SignalResult::notDelivered;
  }
  if (kill(pid, signal) == 0) {
    // Success is the end of the instance, not the delivery of the signal.
    if (signal == SIGTERM && !awaitEnd(pidFile, pid, !instance.lockless, 10.0)) {
      if (!silent)
        std::cerr << "kelvo: process " << pid << " did not stop within 10 seconds" << std::endl;
      return SignalResult::notDelivered;
    }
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
