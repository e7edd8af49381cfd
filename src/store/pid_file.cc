#include "store/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/files.h"

namespace {

bool locksRefused(int error) { return error == EOPNOTSUPP || error == ENOLCK || error == EINVAL; }

}  // namespace

PidClaim claimPidFile(const std::string& pidFile, PidFile* held) {
  // O_EXCL makes the creation itself the decision between two starts at
  // the same moment; the lock then tells others that the creator lives.
  // The descriptor is not inherited by probes and hooks, which could
  // otherwise keep the lock after the instance has gone.
  const int fd = open(pidFile.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? PidClaim::present : PidClaim::unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && !locksRefused(errno)) {
    // Someone locked the new file before this process could: the other
    // start won.
    close(fd);
    return PidClaim::present;
  }
  held->path = pidFile;
  held->fd = fd;
  return PidClaim::claimed;
}

bool recordPid(const PidFile& held) {
  const int heldFd = held.fd;
  if (heldFd < 0) {
    errno = EBADF;
    return false;
  }
  const std::string text = std::to_string(getpid()) + "\n";
  ssize_t written;
  do {
    written = pwrite(heldFd, text.data(), text.size(), 0);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(text.size())) {
    if (written >= 0) errno = ENOSPC;
    return false;
  }
  return ftruncate(heldFd, static_cast<off_t>(text.size())) == 0 && fsync(heldFd) == 0;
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

std::string readPidText(const std::string& pidFile) {
  std::string content;
  readWholeFile(pidFile, &content);
  std::istringstream file(content);
  std::string text;
  std::string line;
  // An empty line is skipped: for a moment while recordPid rewrites a
  // longer id, the file ends in one.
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
