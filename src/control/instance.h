// The running instance as other invocations find it: whether one runs, by
// the one rule every command asks, and the commands that signal it.
#ifndef KELVO_CONTROL_INSTANCE_H
#define KELVO_CONTROL_INSTANCE_H

#include <sys/types.h>

#include <string>

enum class Liveness {
  none,     // no pid file
  running,  // an instance holds it
  stale,    // a file left behind: nobody holds it
};

struct Instance {
  Liveness liveness = Liveness::none;
  std::string pidText;    // the pid file's last line, as it is
  pid_t pid = 0;          // its number, when it reads as a positive id
  bool lockless = false;  // the file system refuses locks: the name decided
};

// Whether an instance runs. The pid file's lock held means running; where
// the file system refuses locks, a running instance is a live process of
// this program's name, not a zombie, and for root not another user's.
Instance findInstance(const std::string& pidFile);

// Said once by a command that had to decide without a lock.
std::string locklessNote(const std::string& pidFile);

enum class SignalResult { delivered, notDelivered, alreadyDetached };

// Sends signal (SIGTERM or SIGUSR1) to the instance named by the pid file.
// SIGUSR1 is refused when the status file says the instance started in the
// background.
SignalResult signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                                   const std::string& statFile);

#endif
