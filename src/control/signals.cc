#include "control/signals.h"

#include <sys/select.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "config/settings.h"
#include "control/daemon.h"
#include "control/instance.h"

namespace {

// The signal waiting to be acted on, 0 when none. Written by the handler,
// read and cleared by the main flow with the five signals blocked.
volatile sig_atomic_t pendingSignal = 0;

const int kHandledSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1};

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHandledSignals) sigaddset(&set, signal);
  return set;
}

// The five signals are blocked while the handler runs, so this
// read-and-write cannot be interleaved with another delivery. A request to
// end is never replaced by a later detach request.
extern "C" void recordSignal(int signal) {
  if (signal != SIGUSR1 || pendingSignal == 0) pendingSignal = signal;
}

int takePendingSignal() {
  // The common case costs no system call; a signal that arrives just after
  // this look is taken at the next safe point.
  if (pendingSignal == 0) return 0;
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  const int signal = pendingSignal;
  pendingSignal = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return signal;
}

// The pid file path is recomputed here rather than taken from start-up, so
// that it follows the environment the instance has now. Empty when no home
// directory can be found.
std::string currentPidFile() {
  bool fromPasswordDatabase = false;
  const std::string homedir = homeDirectory(&fromPasswordDatabase);
  if (fromPasswordDatabase) {
    std::cout << "Could not read environment variable $HOME.. It's very recomended to set this."
              << std::endl;
    std::cout << "Reverted to passwd struct.." << std::endl;
  }
  if (homedir.empty()) {
    std::cout << "Could not determine the home directory; the pid file was left in place."
              << std::endl;
    return "";
  }
  return homedir + "/.kelvo/kelvo.pid";
}

std::string removePidFile() {
  const std::string pidFile = currentPidFile();
  if (!pidFile.empty() && std::remove(pidFile.c_str()) != 0) {
    std::cout << "Could not remove " << pidFile << ": " << std::strerror(errno) << std::endl;
  }
  return pidFile;
}

// The name each handled signal goes by in the "Caught" line.
const char* caughtName(int signal) {
  switch (signal) {
    case SIGINT: return "INTERRUPT";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    case SIGUSR1: return "SIGUSR1";
    default: return "SIGTERM";
  }
}

void reportCaught(int signal, const char* action) {
  std::cout << "Caught " << caughtName(signal) << " (signal " << signal << "), " << action
            << std::endl;
}

[[noreturn]] void shutDown(int signal, int status) {
  removePidFile();
  reportCaught(signal, "aborting...");
  if (signal == SIGPIPE) {
    std::cout << "This signal is caught when a program tries to write to something"
                 "\nthat isn't there. Do you have a shell?"
              << std::endl;
  }
  std::exit(status);
}

void detach() {
  const std::string pidFile = removePidFile();
  reportCaught(SIGUSR1, "detaching...");
  forkIntoBackground(true);
  if (!pidFile.empty()) writePidFile(pidFile);
}

double monotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = recordSignal;
  action.sa_mask = handledSignals();
  // Reads from a probe's pipe and waits for its end carry on after a
  // delivery; only the pause is meant to be cut short.
  action.sa_flags = SA_RESTART;
  for (int signal : kHandledSignals) sigaction(signal, &action, nullptr);
  // An ignored SIGCHLD survives exec from a parent that ignored it; with it
  // children are reaped unseen, so neither the wait of the background start
  // nor a probe's or hook's status could be had.
  std::signal(SIGCHLD, SIG_DFL);
}

void actOnPendingSignal() {
  const int signal = takePendingSignal();
  if (signal == 0) return;
  if (signal == SIGUSR1) {
    detach();
    return;
  }
  shutDown(signal, signal == SIGPIPE ? 1 : 0);
}

// The note is checked with the signals blocked and pselect unblocks them
// only while it waits, so a signal that arrives between the check and the
// wait still ends the wait instead of being noticed one pause late.
void pauseFor(int seconds) {
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  const double deadline = monotonicSeconds() + seconds;
  while (pendingSignal == 0) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) break;
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(left);
    timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
    if (pselect(0, nullptr, nullptr, nullptr, &timeout, &old) == 0) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  actOnPendingSignal();
}

void stopFatally(const char* message) {
  logToSystem(message);
  shutDown(SIGTERM, 1);
}

void logToSystem(const char* message) {
  openlog("KELVO", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", message);
  closelog();
}
