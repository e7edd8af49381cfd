#include "control/signals.h"

#include <sys/select.h>

#include <csignal>
#include <cstring>
#include <ctime>

namespace {

// The signal waiting to be acted on, 0 when none. Written by the handler,
// read and cleared by the main flow with the handled signals blocked.
volatile sig_atomic_t pendingSignal = 0;

const int kHandledSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1};

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHandledSignals) sigaddset(&set, signal);
  return set;
}

// The handled signals are blocked while the handler runs, so this
// read-and-write cannot be interleaved with another delivery.
extern "C" void recordSignal(int signal) {
  if (signal != SIGUSR1 || pendingSignal == 0) pendingSignal = signal;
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
}
