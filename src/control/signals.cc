#include "control/signals.h"

#include <sys/select.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/process.h"

namespace {

// The first stop signal received, and whether a detach was asked for;
// written by the handler, read and cleared by the main flow with the
// handled signals blocked.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t detachRequested = 0;

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (size_t i = 0; i < kCaughtSignalCount; ++i) sigaddset(&set, kCaughtSignals[i].number);
  return set;
}

// The handled signals are blocked while the handler runs, so this
// read-and-write cannot be interleaved with another delivery.
extern "C" void recordSignal(int signal) {
  if (signal == SIGUSR1)
    detachRequested = 1;
  else if (stopSignal == 0)
    stopSignal = signal;
}

// Its only work is to cut a wait short, so that the end of a child is seen
// at once.
extern "C" void noteChild(int) {}

struct timespec timeoutOf(double seconds) {
  struct timespec timeout;
  timeout.tv_sec = static_cast<time_t>(seconds);
  timeout.tv_nsec = static_cast<long>((seconds - static_cast<double>(timeout.tv_sec)) * 1e9);
  return timeout;
}

}  // namespace

// SIGHUP, SIGALRM and SIGUSR2 would end the instance without its shutdown
// by their default action; caught, they end it with one.
const CaughtSignal kCaughtSignals[] = {
    {SIGTERM, SignalRole::stop, "SIGTERM", "TERM"},
    {SIGINT, SignalRole::stop, "INTERRUPT", "INT"},
    {SIGQUIT, SignalRole::stop, "SIGQUIT", "QUIT"},
    {SIGPIPE, SignalRole::stop, "SIGPIPE", "PIPE"},
    {SIGHUP, SignalRole::stop, "SIGHUP", "HUP"},
    {SIGALRM, SignalRole::stop, "SIGALRM", "ALRM"},
    {SIGUSR2, SignalRole::stop, "SIGUSR2", "USR2"},
    {SIGUSR1, SignalRole::detach, "SIGUSR1", "USR1"},
    {SIGCHLD, SignalRole::child, "SIGCHLD", "CHLD"},
};
const size_t kCaughtSignalCount = sizeof kCaughtSignals / sizeof kCaughtSignals[0];

const CaughtSignal& caughtSignal(int number) {
  for (size_t i = 0; i < kCaughtSignalCount; ++i)
    if (kCaughtSignals[i].number == number) return kCaughtSignals[i];
  return kCaughtSignals[0];
}

SignalNumbers caughtSignalNumbers() {
  static_assert(sizeof kCaughtSignals / sizeof kCaughtSignals[0] <= 16, "room for every signal");
  SignalNumbers numbers;
  for (size_t i = 0; i < kCaughtSignalCount; ++i) numbers.numbers[numbers.count++] = kCaughtSignals[i].number;
  return numbers;
}

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_mask = handledSignals();
  for (size_t i = 0; i < kCaughtSignalCount; ++i) {
    const CaughtSignal& caught = kCaughtSignals[i];
    if (caught.role == SignalRole::child) {
      // A handler instead of the default also undoes an ignored SIGCHLD
      // inherited from the parent, with which children would be reaped
      // unseen.
      action.sa_handler = noteChild;
      action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    } else {
      action.sa_handler = recordSignal;
      // Reads from a probe's pipe and waits for its end carry on after a
      // delivery; only the waits below are meant to be cut short.
      action.sa_flags = SA_RESTART;
    }
    sigaction(caught.number, &action, nullptr);
  }
}

int takePendingSignal() {
  // The common case costs no system call; a signal that arrives just after
  // this look is taken at the next safe point.
  if (stopSignal == 0 && detachRequested == 0) return 0;
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  int signal = stopSignal;
  if (signal != 0) {
    stopSignal = 0;
  } else if (detachRequested) {
    signal = SIGUSR1;
    detachRequested = 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return signal;
}

int pendingStopSignal() { return stopSignal; }

// The notes are checked with the signals blocked and pselect unblocks them
// only while it waits, so a signal that arrives between the check and the
// wait still ends the wait instead of being noticed one pause late.
void pauseFor(int seconds) {
  // No pause, no wait: a signal is taken at the safe point that follows.
  if (seconds <= 0) return;
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  const double deadline = steadySeconds() + seconds;
  while (stopSignal == 0 && detachRequested == 0) {
    const double left = deadline - steadySeconds();
    if (left <= 0) break;
    struct timespec timeout = timeoutOf(left);
    if (pselect(0, nullptr, nullptr, nullptr, &timeout, &old) == 0) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int awaitAnyReadable(const int* fds, size_t count) {
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  int ready = -1;
  while (stopSignal == 0 && ready < 0) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (size_t i = 0; i < count; ++i) {
      FD_SET(fds[i], &readable);
      if (fds[i] > highest) highest = fds[i];
    }
    const int result = pselect(highest + 1, &readable, nullptr, nullptr, nullptr, &old);
    // A descriptor that fails the wait fails its read too, which ends it.
    if (result < 0 && errno != EINTR) ready = 0;
    for (size_t i = 0; result > 0 && i < count && ready < 0; ++i)
      if (FD_ISSET(fds[i], &readable)) ready = static_cast<int>(i);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ready;
}

bool awaitReadable(int fd) { return awaitAnyReadable(&fd, 1) >= 0; }

bool awaitChild(pid_t child, int* status, int* error) {
  const sigset_t set = handledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &set, &old);
  bool ended = false;
  for (;;) {
    const pid_t result = waitpid(child, status, WNOHANG);
    if (result == child || (result < 0 && errno != EINTR)) {
      if (result < 0) {
        *status = -1;
        *error = errno;
      }
      ended = true;
      break;
    }
    if (stopSignal != 0) break;
    // The end of the child (SIGCHLD) or a stop signal ends this wait; the
    // timeout only guards against a SIGCHLD that went to another waiter.
    struct timespec timeout = timeoutOf(1.0);
    pselect(0, nullptr, nullptr, nullptr, &timeout, &old);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ended;
}
