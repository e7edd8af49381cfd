// The pid file: the decimal id of the running instance on its last line.
// The instance holds it open with an exclusive lock for its whole life, so
// that a second start and the control commands can tell a live instance
// from a file left behind.
#ifndef KELVO_STORE_PID_FILE_H
#define KELVO_STORE_PID_FILE_H

#include <sys/types.h>

#include <string>

enum class PidClaim {
  claimed,     // created by this process and locked
  present,     // there already is a pid file; the caller decides
  unavailable  // it could not be created (errno says why)
};

// Creates the pid file and locks it for this process. It stays empty until
// recordPid.
PidClaim claimPidFile(const std::string& pidFile);

// Whether this process created and holds the pid file.
bool holdsPidFile();

// The descriptor of the held pid file, -1 when none; it must survive the
// move into the background, or the lock would go with it.
int pidFileDescriptor();

// Writes this process's id into the held file in place, never leaving it
// empty on the way: a reader sees the old or the new id.
bool recordPid();

// Removes the held pid file and gives up the lock; nothing when none is
// held.
void releasePidFile(const std::string& pidFile);

// Gives up the lock of the held pid file, which the caller has removed.
void closePidFile();

enum class PidLock {
  held,        // a live process holds the lock: it is the instance
  free,        // nobody does: the file may be stale
  unsupported  // the file system refuses locks
};

// Whether a process holds the lock of the pid file.
PidLock pidFileLock(const std::string& pidFile);

// The last line of the pid file that is not empty (a final line without a
// line feed counts), as text; empty when the file is empty or cannot be read.
std::string readPidText(const std::string& pidFile);

// Reads the text as atoi would, but refuses a text that gives no positive
// id or one too large for an id: zero or a negative number would address a
// whole process group.
bool parsePid(const std::string& text, pid_t* pid);

#endif
