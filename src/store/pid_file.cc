#include "store/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "base/files.h"
#include "platform/process.h"
#include "platform/rename.h"

namespace {

bool locksRefused(int error) { return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL; }

// The file system can neither rename without replacing nor link (as
// opposed to a name in the way).
bool placingRefused(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

PidClaim refuse(const std::string& path, const char* doing, const std::string& reason, int error,
                Failure* failure) {
  *failure = {"kelvo: cannot " + std::string(doing) + " the pid file " + path + ": " + reason + "\n",
              nullptr, error};
  return PidClaim::unavailable;
}

PidClaim refuse(const std::string& path, const char* doing, int error, Failure* failure) {
  return refuse(path, doing, std::strerror(error), error, failure);
}

// What is in the way of a new pid file: a file, a link that leads nowhere
// (the file would have to be made at its target, out of sight of every
// later look), or nothing any more, when it went meanwhile.
enum class InTheWay { file, danglingLink, nothing };

InTheWay inTheWay(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return InTheWay::file;
  if (lstat(path.c_str(), &info) != 0) return InTheWay::nothing;
  return S_ISLNK(info.st_mode) ? InTheWay::danglingLink : InTheWay::file;
}

PidClaim answerTo(InTheWay way, const std::string& path, Failure* failure) {
  switch (way) {
    case InTheWay::file: return PidClaim::present;
    case InTheWay::danglingLink:
      return refuse(path, "create", "a symbolic link that leads nowhere is in its place", EEXIST,
                    failure);
    case InTheWay::nothing: break;
  }
  return refuse(path, "create", EEXIST, failure);
}

// The lock of a file this process has just made. Someone may hold a shared
// lock on it for a moment (a reader of a file made in place, or the removal
// of claims left behind), so the lock is asked for again until a deadline.
bool lockSoon(int fd) {
  const double deadline = steadySeconds() + 1.0;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || locksRefused(errno)) return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || steadySeconds() >= deadline) return false;
    const struct timespec step = {0, 2 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
}

bool writePid(int fd) {
  const std::string id = std::to_string(getpid()) + "\n";
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  // A shorter id than the one there goes in followed by empty lines up to
  // the old length, which readers skip, and only then is the file cut:
  // between the write and the cut, the tail of the old id must not stand
  // as a line of its own, another process's id.
  const size_t old = static_cast<size_t>(info.st_size);
  std::string text = id;
  if (old > id.size() && old <= 4096) text.append(old - id.size(), '\n');
  ssize_t written;
  do {
    written = pwrite(fd, text.data(), text.size(), 0);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(text.size())) {
    if (written >= 0) errno = ENOSPC;
    return false;
  }
  if (old > id.size() && ftruncate(fd, static_cast<off_t>(id.size())) != 0) return false;
  return fsync(fd) == 0;
}

// Locks a new pid file and gives it this process's id; the verb of what
// failed, or null.
const char* fill(int fd) {
  if (!lockSoon(fd)) return "lock";
  if (!writePid(fd)) return "write";
  return nullptr;
}

// A claim's own file that nobody holds locked was left by a start killed
// in its claim; one that is locked belongs to a claim under way.
bool claimLeftBehind(const std::string& temporary) {
  const int fd = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Where the file system has no way to put a file in place as one step:
// O_EXCL makes the creation itself the
// decision between two starts at the same moment, and for a moment the
// file is there before its lock and its id.
PidClaim claimInPlace(const std::string& path, PidFile* held, Failure* failure) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno == EEXIST ? answerTo(inTheWay(path), path, failure)
                           : refuse(path, "create", errno, failure);
  if (const char* failed = fill(fd)) {
    const int error = errno;
    unlink(path.c_str());
    close(fd);
    return refuse(path, failed, error, failure);
  }
  *held = {path, fd};
  return PidClaim::claimed;
}

}  // namespace

PidClaim claimPidFile(const std::string& path, PidFile* held, Failure* failure) {
  // Tried again when what was in the way went meanwhile, or when the file
  // of this claim was taken for one left behind before it was locked.
  int error = EEXIST;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The descriptor is not inherited by probes and hooks, which could
    // otherwise keep the lock after the instance has gone.
    std::string temporary;
    const int fd = makeTemporary(path, 0644, &temporary);
    if (fd < 0) return refuse(path, "create", errno, failure);
    if (const char* failed = fill(fd)) {
      error = errno;
      unlink(temporary.c_str());
      close(fd);
      return refuse(path, failed, error, failure);
    }
    if (renameWithoutReplacing(temporary, path)) {
      *held = {path, fd};
      removeStaleTemporaries(path, claimLeftBehind);
      return PidClaim::claimed;
    }
    error = errno;
    unlink(temporary.c_str());
    close(fd);
    if (placingRefused(error)) return claimInPlace(path, held, failure);
    if (error == EEXIST) {
      const InTheWay way = inTheWay(path);
      if (way != InTheWay::nothing) return answerTo(way, path, failure);
    } else if (error != ENOENT) {
      break;
    }
  }
  return refuse(path, "create", error, failure);
}

bool takeOverPidFile(PidFile& held, Failure* failure) {
  if (held.fd < 0) return true;
  struct stat heldInfo;
  struct stat named;
  if (fstat(held.fd, &heldInfo) == 0 && stat(held.path.c_str(), &named) == 0 &&
      heldInfo.st_dev == named.st_dev && heldInfo.st_ino == named.st_ino) {
    if (recordPid(held)) return true;
    refuse(held.path, "write", errno, failure);
    return false;
  }
  // The held file was removed. A new one takes its place, unless another
  // start has made one meanwhile.
  PidFile fresh;
  PidClaim claim = claimPidFile(held.path, &fresh, failure);
  const size_t slash = held.path.rfind('/');
  if (claim == PidClaim::unavailable && failure->error == ENOENT && slash != std::string::npos &&
      slash > 0 && mkdir(held.path.substr(0, slash).c_str(), 0700) == 0)
    claim = claimPidFile(held.path, &fresh, failure);
  if (claim == PidClaim::present) refuse(held.path, "create", EEXIST, failure);
  if (claim != PidClaim::claimed) return false;
  closePidFile(held);
  held = fresh;
  return true;
}

bool recordPid(const PidFile& held) {
  if (held.fd < 0) {
    errno = EBADF;
    return false;
  }
  return writePid(held.fd);
}

void releasePidFile(PidFile& held) {
  if (held.fd < 0) return;
  std::remove(held.path.c_str());
  closePidFile(held);
}

void closePidFile(PidFile& held) {
  if (held.fd >= 0) close(held.fd);
  held.fd = -1;
}

PidLock pidFileLock(const std::string& pidFile) {
  const int fd = open(pidFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PidLock::free;
  PidLock lock = PidLock::free;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0)
    lock = errno == EWOULDBLOCK ? PidLock::held : PidLock::unsupported;
  close(fd);
  return lock;
}

bool removeUnlockedPidFile(const std::string& pidFile) {
  const int fd = open(pidFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The shared lock, once had, shows that no instance holds this file; the
  // name must still lead to it, not to one a new instance has just made.
  bool removable = flock(fd, LOCK_SH | LOCK_NB) == 0 || locksRefused(errno);
  struct stat opened;
  struct stat named;
  removable = removable && fstat(fd, &opened) == 0 && stat(pidFile.c_str(), &named) == 0 &&
              opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
              unlink(pidFile.c_str()) == 0;
  close(fd);
  return removable;
}

std::string readPidText(const std::string& pidFile) {
  std::string content;
  readWholeFile(pidFile, &content);
  std::istringstream file(content);
  std::string text;
  std::string line;
  // Empty lines are skipped: for a moment while recordPid writes a shorter
  // id, the file ends in them.
  while (std::getline(file, line))
    if (!line.empty()) text = line;
  return text;
}

bool parsePid(const std::string& text, pid_t* pid) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value <= 0 || value > INT_MAX) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}
