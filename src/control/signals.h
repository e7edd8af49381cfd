// Signals of a monitoring instance. The handler only records what arrived;
// the main flow acts on it at safe points, never while a pipe or an output
// file is open.
#ifndef KELVO_CONTROL_SIGNALS_H
#define KELVO_CONTROL_SIGNALS_H

// Installs the handler for SIGTERM, SIGINT, SIGQUIT, SIGPIPE and SIGUSR1,
// and gives SIGCHLD its default action, so that children can be waited for.
void installSignalHandlers();

// The safe point: ends the instance for SIGTERM, SIGINT, SIGQUIT and
// SIGPIPE; moves it into the background for SIGUSR1 and returns.
void actOnPendingSignal();

// Waits the given seconds; a signal ends the wait at once and is acted on.
void pauseFor(int seconds);

// The program's own fatal stop: sends message to the system log, then ends
// through the SIGTERM shutdown, but with exit status 1.
[[noreturn]] void stopFatally(const char* message);

// Sends one message to the system log at LOG_ERR.
void logToSystem(const char* message);

#endif
