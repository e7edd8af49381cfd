// Signals of a monitoring instance. The handler only records what arrived;
// the main flow acts on it at safe points (see shutdown.h), never while a
// pipe or an output file is open.
#ifndef KELVO_CONTROL_SIGNALS_H
#define KELVO_CONTROL_SIGNALS_H

#include <sys/types.h>

#include <cstddef>

// Every signal a monitoring instance catches, in one table: what it asks
// for, and the names it goes by in the console and the history.
enum class SignalRole {
  stop,    // ends the instance
  detach,  // moves a foreground instance into the background
  child,   // a child ended: only wakes the waits below
};

struct CaughtSignal {
  int number;
  SignalRole role;
  const char* shownName;    // "SIGTERM", and "INTERRUPT" for SIGINT
  const char* historyName;  // "TERM"
};

extern const CaughtSignal kCaughtSignals[];
extern const size_t kCaughtSignalCount;

// The row of a caught signal; the SIGTERM row for any other.
const CaughtSignal& caughtSignal(int number);

// The numbers of every caught signal, for the children that must start
// with them at their default action.
struct SignalNumbers {
  int numbers[16];
  int count = 0;
};
SignalNumbers caughtSignalNumbers();

// Installs the handler for every signal of the table: the stop signals
// and SIGUSR1 are recorded, SIGCHLD only wakes the waits below.
void installSignalHandlers();

// The signal waiting to be acted on, cleared; 0 when none. The first stop
// signal received is the one returned, whatever came after it; a detach
// request is returned only when no stop is waiting.
int takePendingSignal();

// The stop signal received and not yet taken, or 0; clears nothing.
int pendingStopSignal();

// Waits the given seconds, or until a handled signal arrives. Acts on
// nothing.
void pauseFor(int seconds);

// Waits until fd has something to read (or its end), or until a stop
// signal is waiting; true for the former.
bool awaitReadable(int fd);

// The same for the first count descriptors of fds: the index of one that
// is readable, or -1 when a stop signal is waiting.
int awaitAnyReadable(const int* fds, size_t count);

// Waits until the child has ended and stores its wait status, or until a
// stop signal is waiting (the child is then left as it is); true for the
// former, also when the child could not be waited for (status -1, errno
// kept in *error).
bool awaitChild(pid_t child, int* status, int* error);

#endif
