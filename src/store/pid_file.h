// The pid file: the decimal id of the running instance on its last line.
// The instance holds it open with an exclusive lock for its whole life, so
// that a second start and the control commands can tell a live instance
// from a file left behind. Whoever finds the file finds it locked and
// naming the process that holds the lock: the file appears under its name
// only once both are true, and each move of the instance into another
// process rewrites it before the process that held it ends.
#ifndef KELVO_STORE_PID_FILE_H
#define KELVO_STORE_PID_FILE_H

#include <sys/types.h>

#include <string>

#include "base/messages.h"

// The pid file this process holds locked, kept by the monitor for its
// whole life. The descriptor must survive the move into the background, or
// the lock would go with it.
struct PidFile {
  std::string path;
  int fd = -1;  // -1: none held
};

enum class PidClaim {
  claimed,     // made by this process, locked, and naming it
  present,     // there already is a pid file; the caller decides
  unavailable  // it cannot be made: *failure has the one-line refusal
};

// Makes the pid file at path in one step: a file of its own beside it is
// locked and given this process's id, and only then given the name path,
// which fails when a file is there already. A reader's look at the lock
// can therefore never make a claim fail, and no one ever finds the file
// empty or unlocked. Where the file system cannot do that step, the file
// is made in place and its lock taken as soon as readers let it. Where it
// refuses locks, the file is held without one.
PidClaim claimPidFile(const std::string& path, PidFile* held, Failure* failure);

inline bool holdsPidFile(const PidFile& held) { return held.fd >= 0; }

// Makes the pid file name this process, which holds it now, before the
// process that held it lets go (the move into the background): the held
// file is rewritten in place, and when the file at the path is no longer
// the held one (it was removed, by -reset or by hand), a new one is
// claimed, and its directory made when that went too. True when nothing is
// held; false with the one-line reason when the pid file cannot name this
// process.
bool takeOverPidFile(PidFile& held, Failure* failure);

// Writes this process's id into the held file in place, never leaving a
// moment in which the file names another id: a reader sees the old or the
// new one. False with errno.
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

// Whether a process holds the lock of the pid file. Only asks: the look
// never keeps a claim or a start from taking the lock.
PidLock pidFileLock(const std::string& pidFile);

// Removes a pid file left behind: only while nobody holds its lock (or the
// file system has no locks, and the caller has decided by other means), and
// only when the file at the path is still the one that was found free. A
// held file is never removed. False when it stays.
bool removeUnlockedPidFile(const std::string& pidFile);

// The last line of the pid file that is not empty (a final line without a
// line feed counts), as text; empty when the file is empty or cannot be read.
std::string readPidText(const std::string& pidFile);

// Reads the text as atoi would, but refuses a text that gives no positive
// id or one too large for an id: zero or a negative number would address a
// whole process group.
bool parsePid(const std::string& text, pid_t* pid);

#endif
