// The pid file: the decimal id of the running instance on its last line.
// The instance holds it open with an exclusive lock for its whole life, so
// that a second start and the control commands can tell a live instance
// from a file left behind.
#ifndef KELVO_STORE_PID_FILE_H
#define KELVO_STORE_PID_FILE_H

#include <sys/types.h>

#include <string>

// The pid file this process created and holds locked, kept by the
// monitor for its whole life. The descriptor must survive the move into
// the background, or the lock would go with it.
struct PidFile {
  std::string path;
  int fd = -1;  // -1: none held
};

enum class PidClaim {
  claimed,     // created by this process and locked
  present,     // there already is a pid file; the caller decides
  unavailable  // it could not be created (errno says why)
};

// Creates the pid file at path and locks it for this process; it stays
// empty until recordPid.
PidClaim claimPidFile(const std::string& path, PidFile* held);

inline bool holdsPidFile(const PidFile& held) { return held.fd >= 0; }

// Writes this process's id into the held file in place, never leaving it
// empty on the way: a reader sees the old or the new id. False with errno.
bool recordPid(const PidFile& held);

// Removes the held pid file and gives up the lock; nothing when none is
// held.
void releasePidFile(PidFile& held);

// Gives up the lock of the held pid file, which is gone or another's now.
void closePidFile(PidFile& held);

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
