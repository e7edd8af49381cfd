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
#include "base/messages.h"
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

void announce(const std::string& pidText, int signal, bool silent) {
  if (silent) return;
  std::cout << "Sending process " << pidText << " the " << caughtSignal(signal).shownName
            << " (signal " << signal << ")..." << std::endl;
}

// A stopped instance has ended when its lock is free and its process is
// gone or a zombie: the lock goes with the removal of the file, moments
// before the process has finished. A process that ended while the lock
// stays held had moved the instance into another one before it could act
// on the signal (a detach under way): the signal goes to the process the
// file names now.
bool awaitEnd(const std::string& pidFile, pid_t* pid, bool locked, bool silent, double seconds) {
  const double deadline = steadySeconds() + seconds;
  for (;;) {
    if (processGone(*pid)) {
      if (!locked || pidFileLock(pidFile) != PidLock::held) return true;
      pid_t next = 0;
      if (parsePid(readPidText(pidFile), &next) && next != *pid && kill(next, SIGTERM) == 0) {
        announce(std::to_string(next), SIGTERM, silent);
        *pid = next;
      }
    }
    if (steadySeconds() >= deadline) return false;
    nap();
  }
}

// A locked file names the process that holds its lock; for a moment it may
// not yet (a claim where the file system has no links), or may still name
// a process that has just handed the instance over and ended. It is read
// again until it names a live process, the lock goes, or a deadline passes.
std::string awaitHolderText(const std::string& pidFile, PidLock lock) {
  std::string text = readPidText(pidFile);
  const double deadline = steadySeconds() + 2.0;
  for (;;) {
    pid_t pid = 0;
    const bool named = parsePid(text, &pid) && !processGone(pid);
    if (lock != PidLock::held || named || steadySeconds() >= deadline) return text;
    nap();
    text = readPidText(pidFile);
    lock = pidFileLock(pidFile);
  }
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
  instance.pidText = awaitHolderText(pidFile, lock);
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
  // A file whose lock is held belongs to a live instance, whatever it
  // holds, and is never removed; only one left behind goes.
  const bool locked = instance.liveness == Liveness::running && !instance.lockless;
  if (instance.pid <= 0) {
    std::cerr << "kelvo: " << pidFile << " does not hold a valid process id" << std::endl;
    if (!locked) removeUnlockedPidFile(pidFile);
    return SignalResult::notDelivered;
  }
  pid_t pid = instance.pid;

  if (signal == SIGUSR1 && statusSaysDaemonized(statFile)) {
    std::cout << "The currently running instance of kelvo is already detached." << std::endl;
    return SignalResult::alreadyDetached;
  }

  announce(instance.pidText, signal, silent);

  if (instance.liveness != Liveness::running) {
    if (processExists(pid)) std::cout << kStaleMessage << std::endl;
    removeUnlockedPidFile(pidFile);
    return SignalResult::notDelivered;
  }
  while (kill(pid, signal) != 0) {
    const int error = errno;
    pid_t next = 0;
    if (error == ESRCH && locked &&
        parsePid(awaitHolderText(pidFile, pidFileLock(pidFile)), &next) && next != pid &&
        pidFileLock(pidFile) == PidLock::held) {
      // The id ended between the reading and the signal, handing the
      // instance over to the process the file names now.
      announce(std::to_string(next), signal, silent);
      pid = next;
      continue;
    }
    if (error != ESRCH) {
      reportSystemError("kill", error);
      if (locked) return SignalResult::notDelivered;
      std::cout << kStaleMessage << std::endl;
    }
    if (!locked || pidFileLock(pidFile) != PidLock::held) removeUnlockedPidFile(pidFile);
    return SignalResult::notDelivered;
  }
  // Success is the end of the instance, not the delivery of the signal.
  if (signal == SIGTERM && !awaitEnd(pidFile, &pid, locked, silent, 10.0)) {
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
