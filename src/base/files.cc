#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

const char kSystemConfigFile[] = "/usr/local/etc/kelvo.conf";

FileStatus checkFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileStatus::missing;
  if (info.st_uid != getuid() && path != kSystemConfigFile) {
    std::cout << "WARNING: You are not the owner of " << path << std::endl;
    std::cout << "Attempting to proceed..." << std::endl;
  }
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    const int error = errno;
    std::cout << "Could not open " << path << " for reading.." << std::strerror(error)
              << std::endl;
    return FileStatus::unreadable;
  }
  std::fclose(file);
  return FileStatus::readable;
}

bool touchFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return false;
  std::fclose(file);
  return true;
}

bool appendToFile(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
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

// A temporary file beside path that no one else has open; one left behind
// by a killed instance is taken over.
int createTemporary(const std::string& temporary) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = open(temporary.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
    fd = open(temporary.c_str(), flags, 0666);
  return fd;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content, const char** failedCall) {
  // One name per file, not per process: there is one writer per state
  // directory, and a temporary left behind by a killed instance is simply
  // taken over by the next one instead of piling up.
  const std::string temporary = path + ".tmp";
  const int fd = createTemporary(temporary);
  if (fd < 0) {
    *failedCall = "open()";
    return false;
  }
  // The content must be on disk before the rename makes it the file:
  // otherwise a full disk or a crash could leave a short file in place of a
  // whole old one.
  const char* failed = nullptr;
  if (!writeAll(fd, content.data(), content.size())) {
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
  const int fd = open(path.c_str(), O_RDONLY);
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
