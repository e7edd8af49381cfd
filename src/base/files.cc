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
#include <map>

const char kSystemConfigFile[] = KELVO_SYSCONFDIR "/kelvo.conf";

FileStatus checkFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileStatus::missing;
  if (info.st_uid != getuid() && path != kSystemConfigFile) {
    std::cout << "WARNING: You are not the owner of " << path << std::endl;
    std::cout << "Attempting to proceed..." << std::endl;
  }
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) {
    const int error = errno;
    std::cout << "Could not open " << path << " for reading.." << std::strerror(error)
              << std::endl;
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

bool appendToFile(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  const int fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  bool written = writeAll(fd, text.data(), text.size());
  if (!written && sized) {
    // A piece of a record would be continued by the next one; the file
    // goes back to how it ended before.
    const int error = errno;
    if (ftruncate(fd, before.st_size) == 0) errno = error;
  }
  written = close(fd) == 0 && written;
  return written;
}

namespace {

// One process writes these files; what is waiting is bounded by the
// outages that happen while the disk is full.
std::map<std::string, std::string>& waitingRecords() {
  static std::map<std::string, std::string> waiting;
  return waiting;
}

}  // namespace

bool appendRecord(const std::string& path, const std::string& record) {
  if (path.empty()) return false;
  std::map<std::string, std::string>& waiting = waitingRecords();
  const auto found = waiting.find(path);
  if (found == waiting.end()) {
    if (appendToFile(path, record)) return true;
    waiting[path] = record;
    return false;
  }
  found->second += record;
  if (!appendToFile(path, found->second)) return false;
  waiting.erase(found);
  return true;
}

bool flushWaitingRecords() {
  std::map<std::string, std::string>& waiting = waitingRecords();
  for (auto entry = waiting.begin(); entry != waiting.end();) {
    if (appendToFile(entry->first, entry->second))
      entry = waiting.erase(entry);
    else
      ++entry;
  }
  return waiting.empty();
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

// The mode a new file gets from open(2): 0666 less the umask, which can
// only be read by setting it.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content, const char** failedCall) {
  // A name of its own for every temporary: no other process, and no link
  // planted beforehand, can be at the same name.
  std::string temporary = path + ".tmp.XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) {
    *failedCall = "open()";
    return false;
  }
  // The file keeps its mode through the rename; a new one gets the usual.
  struct stat old;
  const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
  // The content must be on disk before the rename makes it the file:
  // otherwise a full disk or a crash could leave a short file in place of a
  // whole old one.
  const char* failed = nullptr;
  if (fchmod(fd, mode) != 0) {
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
    errno = error;
    *failedCall = failed;
    return false;
  }
  return true;
}

void removeStaleTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  DIR* listing = opendir(directory.c_str());
  if (!listing) return;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // Only the names replaceFile makes: the prefix and six characters.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      unlink((directory + "/" + name).c_str());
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
