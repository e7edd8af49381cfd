// How an instance ends or detaches once a signal has been recorded, and
// the program's own fatal stop.
#ifndef KELVO_CONTROL_SHUTDOWN_H
#define KELVO_CONTROL_SHUTDOWN_H

#include <optional>

#include "monitor/cycle.h"
#include "monitor/outside.h"

// The safe point of a running instance: a detach request moves it into the
// background here; a stop request, and the hand-over of a detach, come back
// as the end the caller must carry out.
std::optional<LoopEnd> actOnSignals(Monitor& monitor);

// Writes what waits, the history's stop, removes the pid file and says
// which signal ends the instance; returns the exit status (1 for SIGPIPE,
// 0 for the others). A start refused because another instance runs leaves
// that instance's file alone.
int shutDown(Monitor& monitor, int signal, bool removesPidFile = true);

// Sends message to the system log, then ends through the SIGTERM shutdown,
// but with exit status 1.
[[noreturn]] void stopFatally(Monitor& monitor, const char* message);

// The system log message of an instance that cannot write its pid file.
extern const char kPidFileMessage[];

#endif
