// Signals of a monitoring instance. The handler only records what arrived;
// the main flow acts on it at safe points (see shutdown.h), never while a
// pipe or an output file is open.
#ifndef KELVO_CONTROL_SIGNALS_H
#define KELVO_CONTROL_SIGNALS_H

// Installs the handler for SIGTERM, SIGINT, SIGQUIT, SIGPIPE and SIGUSR1,
// and gives SIGCHLD its default action, so that children can be waited for.
void installSignalHandlers();

// The signal waiting to be acted on, cleared; 0 when none. A stop request
// is never replaced by a detach request that arrives after it.
int takePendingSignal();

// Waits the given seconds, or until a handled signal arrives. Acts on
// nothing.
void pauseFor(int seconds);

#endif
