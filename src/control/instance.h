// The commands that act on a running instance through its pid file.
#ifndef KELVO_CONTROL_INSTANCE_H
#define KELVO_CONTROL_INSTANCE_H

#include <string>

enum class SignalResult { delivered, notDelivered, alreadyDetached };

// Sends signal (SIGTERM or SIGUSR1) to the instance named by the pid file.
// SIGUSR1 is refused when the status file says the instance started in the
// background.
SignalResult signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                                   const std::string& statFile);

#endif
