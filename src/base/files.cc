#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

FileStatus examineFile(const std::string& path, bool warnOwner, std::string* notes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileStatus::missing;
  if (warnOwner && info.st_uid != getuid())
    *notes += "WARNING: You are not the owner of " + path + "\nAttempting to proceed...\n";
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) {
    *notes += "Could not open " + path + " for reading.." + std::strerror(errno) + "\n";
    return FileStatus::unreadable;
  }
  close(fd);
  return FileStatus::readable;
}

int openRegular(const std::string& path, int flags, unsigned mode) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads and writes of a regular file never wait anyway; clearing the
  // flag keeps their results the ordinary ones.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* openRegularStream(const std::string& path, const char* mode) {
  int flags = O_RDONLY;
  if (mode[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
  if (mode[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = openRegular(path, flags);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (!file) close(fd);
  return file;
}

bool touchFile(const std::string& path) {
  const int fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

// Appends text to the open file whose length is *end, whole or not at all:
// a piece of a record would be continued by the next one, so the file goes
// back to how it ended before. *end is -1 when the length is not known;
// nothing is cut back then.
bool appendWhole(int fd, off_t* end, const std::string& text) {
  if (writeAll(fd, text.data(), text.size())) {
    if (*end >= 0) *end += static_cast<off_t>(text.size());
    return true;
  }
  const int error = errno;
  if (*end >= 0 && ftruncate(fd, *end) == 0) errno = error;
  return false;
}

// The descriptor for appending to path, and the file's length.
int openForAppending(const std::string& path, unsigned mode, off_t* end) {
  const int fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (fd < 0) return -1;
  struct stat before;
  *end = fstat(fd, &before) == 0 ? before.st_size : -1;
  return fd;
}

}  // namespace

bool appendToFile(const std::string& path, const std::string& text, unsigned mode) {
  if (path.empty()) return false;
  off_t end = -1;
  const int fd = openForAppending(path, mode, &end);
  if (fd < 0) return false;
  bool written = appendWhole(fd, &end, text);
  written = close(fd) == 0 && written;
  return written;
}

size_t appendRecords(const std::string& path, const std::deque<std::string>& records,
                     unsigned mode) {
  if (path.empty() || records.empty()) return 0;
  off_t end = -1;
  const int fd = openForAppending(path, mode, &end);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < records.size() && appendWhole(fd, &end, records[written])) ++written;
  // A failed close may mean the last records never reached the disk; they
  // are not known to be lost, so they count as written rather than twice.
  close(fd);
  return written;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

namespace {

// The mode a new file gets from open(2): the mode asked for less the
// umask, which can only be read by setting it.
mode_t newFileMode(mode_t requested) {
  const mode_t mask = umask(0);
  umask(mask);
  return requested & ~mask;
}

}  // namespace

int makeTemporary(const std::string& path, unsigned mode, std::string* temporary) {
  // A name of its own for every temporary: no other process, and no link
  // planted beforehand, can be at the same name.
  *temporary = path + ".tmp.XXXXXX";
  const int fd = mkstemp(&(*temporary)[0]);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fchmod(fd, newFileMode(static_cast<mode_t>(mode))) != 0) {
    const int error = errno;
    close(fd);
    unlink(temporary->c_str());
    errno = error;
    return -1;
  }
  return fd;
}

bool replaceFile(const std::string& path, const std::string& content, Failure* failure) {
  std::string temporary;
  const int fd = makeTemporary(path, 0666, &temporary);
  if (fd < 0) {
    *failure = {"", "open()", errno};
    return false;
  }
  // The file keeps its mode through the rename; a new one has the usual.
  struct stat old;
  // The content must be on disk before the rename makes it the file:
  // otherwise a full disk or a crash could leave a short file in place of a
  // whole old one.
  const char* failed = nullptr;
  if (stat(path.c_str(), &old) == 0 && fchmod(fd, old.st_mode & 07777) != 0) {
    failed = "fchmod()";
  } else if (!writeAll(fd, content.data(), content.size())) {
    failed = "write()";
  } else if (fsync(fd) != 0) {
    failed = "fsync()";
  }
  if (close(fd) != 0 && !failed) failed = "close()";
  if (!failed && rename(temporary.c_str(), path.c_str()) != 0) failed = "rename()";
  if (failed) {
    const int error = errno;
    unlink(temporary.c_str());
    *failure = {"", failed, error};
    return false;
  }
  return true;
}

void removeStaleTemporaries(const std::string& path, bool (*isStale)(const std::string&)) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  DIR* listing = opendir(directory.c_str());
  if (!listing) return;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // Only the names replaceFile makes: the prefix and six characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string temporary = directory + "/" + name;
    if (!isStale || isStale(temporary)) unlink(temporary.c_str());
  }
  closedir(listing);
}

std::uintmax_t copyToOutput(int fd) {
  // Straight between the descriptors, so that a large file goes out at the
  // speed of the file system; what was printed before must come first.
  std::cout.flush();
  std::fflush(stdout);
  // Page-aligned: a read into a buffer that straddles one more page than
  // it needs costs more than twice as much on some systems.
  alignas(4096) static char block[1 << 17];
  std::uintmax_t total = 0;
  char last = '\n';
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!writeAll(1, block, static_cast<size_t>(got))) break;
    total += static_cast<std::uintmax_t>(got);
    last = block[got - 1];
  }
  if (last != '\n') writeAll(1, "\n", 1);
  return total;
}

bool readWholeFile(const std::string& path, std::string* content) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return false;
  content->clear();
  char block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    content->append(block, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

bool readFileTail(const std::string& path, size_t bytes, std::string* tail, bool* whole) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat info;
  bool read = fstat(fd, &info) == 0;
  if (read) {
    const off_t size = info.st_size;
    const off_t from = size > static_cast<off_t>(bytes) ? size - static_cast<off_t>(bytes) : 0;
    std::vector<char> buffer(static_cast<size_t>(size - from));
    size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t got = pread(fd, buffer.data() + filled, buffer.size() - filled,
                                from + static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    tail->assign(buffer.data(), filled);
    *whole = from == 0;
  }
  close(fd);
  return read;
}
