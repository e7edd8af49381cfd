// Signals of a monitoring instance. The handler only records what arrived;
// the main flow acts on it at safe points (see shutdown.h), never while a
// pipe or an output file is open.
#ifndef KELVO_CONTROL_SIGNALS_H
#define KELVO_CONTROL_SIGNALS_H

#include <sys/types.h>

// Installs the handler for the stop signals (SIGTERM, SIGINT, SIGQUIT,
// SIGPIPE, SIGHUP, SIGALRM, SIGUSR2) and for SIGUSR1, the detach request,
// and one for SIGCHLD that only wakes the waits below.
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

// Waits until the child has ended and stores its wait status, or until a
// stop signal is waiting (the child is then left as it is); true for the
// former, also when the child could not be waited for (status -1, errno
// kept in *error).
bool awaitChild(pid_t child, int* status, int* error);

#endif
