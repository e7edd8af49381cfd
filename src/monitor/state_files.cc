#include "monitor/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "logs/log_files.h"
#include "monitor/clock.h"

namespace {

const char kNewCounters[] = "0\n0\n";

// tot6 is created (emptied when present) rather than appended to, and its
// failure names the system's reason.
void createTot6(const std::string& tot6File) {
  FILE* file = std::fopen(tot6File.c_str(), "w");
  if (!file) {
    std::cout << "Could not open " << tot6File << " for writing: " << std::strerror(errno)
              << std::endl;
    std::exit(1);
  }
  std::fputs(kNewCounters, file);
  std::fclose(file);
}

// Only a file that cannot be opened ends the run; a write that fails after
// that (a full disk) leaves the file as it is and start-up goes on.
void appendOrAbort(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) {
    std::cout << "Could not open " << path << " for writing. Aborting.." << std::endl;
    std::exit(1);
  }
  std::fputs(text, file);
  std::fclose(file);
}

std::string line(const std::string& text) { return text + "\n"; }
std::string line(int value) { return std::to_string(value) + "\n"; }

// Prints the caller's line, then the system's reason under the name of the
// call that failed.
void reportReplaceFailure(const std::string& message, const char* failedCall) {
  const int error = errno;
  std::cout << message << std::endl;
  errno = error;
  std::perror(failedCall);
}

bool writeAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written = write(fd, content.data() + done, content.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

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

// The HTML paths are part of the call for symmetry with the other file
// preparation, but start-up always passes them empty: no HTML log is made
// before the configuration has been read.
void prepareStateDirectory(const std::string& stateDir, const std::string& logFile,
                           const std::string& totFile, const std::string& statFile,
                           const std::string&, const std::string&,
                           const std::string& tot6File) {
  if (chdir(stateDir.c_str()) == 0) {
    FILE* existing = std::fopen(tot6File.c_str(), "r");
    if (existing) {
      std::fclose(existing);
    } else {
      createTot6(tot6File);
    }
    return;
  }
  // A failure here shows up as the failure to write the first file below.
  mkdir(stateDir.c_str(), 0700);
  appendOrAbort(logFile, "\n");
  appendOrAbort(totFile, kNewCounters);
  appendOrAbort(statFile, "UP\nJUSTSTARTED\n");
  createTot6(tot6File);
}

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
  if (!writeAll(fd, content)) {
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

void writeStartSnapshot(const Settings& settings) {
  const bool ipv4 = settings.family != 6;
  const bool ipv6 = settings.family != 4;
  const std::string none;
  const std::string content =
      line("UP") + line("Has not been down") + line(none) + line(ipv4 ? settings.ip : none) +
      line(settings.interval) + line(settings.dinterval) +
      line(ipv4 ? settings.logFile : none) + line(ipv4 ? settings.htmlFile : none) +
      line(ipv6 ? settings.ip6 : none) + line(ipv6 ? settings.logFile6 : none) +
      line(ipv6 ? settings.htmlFile6 : none);
  const char* failedCall = nullptr;
  replaceFile(settings.statFile, content, &failedCall);
}

void writeStatusSnapshot(Snapshot kind, const std::string& when, const Settings& settings) {
  const Settings& s = settings;
  // when carries its own newline, which ends line 2.
  const std::string timing = line(s.interval) + line(s.dinterval);
  std::string content;
  std::string failureLine;
  switch (kind) {
    case Snapshot::ipv4Down:
    case Snapshot::ipv4Up:
      content = line(kind == Snapshot::ipv4Down ? "DOWN" : "UP") + when + "\n" + line(s.ip) +
                timing + line(s.logFile) + line(s.htmlFile) + line(s.ip6) + line(s.logFile6) +
                line(s.htmlFile6);
      failureLine = kind == Snapshot::ipv4Down ? "Could not remove " + s.statFile + "..."
                                               : "Could not overwrite status file.. ";
      break;
    case Snapshot::ipv6Down:
      content = line("IPv6: DOWN") + when + "\n" + line(s.ip) + timing + line(s.logFile) +
                line(s.htmlFile) + s.ip6;
      failureLine = "Could not remove " + s.statFile + "...";
      break;
    case Snapshot::ipv6Up:
      content = line("UP") + when + "\n" + line(s.ip6) + timing + line(s.logFile6) + s.htmlFile6;
      failureLine = "Could not overwrite statFile.. ";
      break;
  }
  const char* failedCall = nullptr;
  if (!replaceFile(s.statFile, content, &failedCall))
    reportReplaceFailure(failureLine, failedCall);
}

void readCounters(const std::string& path, int& dropCount, int& downSeconds) {
  std::ifstream file(path);
  std::string text;
  if (!std::getline(file, text)) return;
  dropCount = std::atoi(text.c_str());
  if (!std::getline(file, text)) return;
  downSeconds = std::atoi(text.c_str());
}

// Both families report every failure alike: with the file replaced by a
// rename, a missing old file is no failure at all.
void writeCounters(int, const std::string& path, int dropCount, int downSeconds) {
  const char* failedCall = nullptr;
  if (!replaceFile(path, line(dropCount) + line(downSeconds), &failedCall))
    reportReplaceFailure("Could not overwrite " + path + "...", failedCall);
}

void appendFailedProbeRecord(int family, const std::string& path, const ProbeOutput& output) {
  const std::string record = std::string(family == 6 ? "[IPv6] " : "[IPv4] ") +
                             timeText(currentTime()) + std::string(output.text, output.length) +
                             "\n";
  appendToFile(path, record);
}
