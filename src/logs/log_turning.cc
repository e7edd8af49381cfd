#include "logs/log_turning.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "logs/log_files.h"
#include "monitor/clock.h"

namespace {

const int kHighestNumber = 1000;

// Turned names are built in a buffer of this size, terminating NUL included.
const size_t kNameBuffer = 1024;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The numbers a single pass over the log's directory shows as taken, so
// that a directory full of turned logs costs one listing instead of a stat
// per number. Only plain files and directories are trusted from the
// listing; any other entry, and every number when the directory cannot be
// listed or its files cannot be examined, is left to stat.
std::vector<bool> numbersTaken(const std::string& logFile) {
  std::vector<bool> taken(kHighestNumber + 1, false);
  if (!exists(logFile)) return taken;
  const size_t slash = logFile.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : logFile.substr(0, slash + 1);
  const std::string prefix = logFile.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  DIR* listing = opendir(directory.c_str());
  if (!listing) return taken;
  while (const struct dirent* entry = readdir(listing)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) continue;
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* digits = entry->d_name + prefix.size();
    // Only the names turning makes: decimal, no leading zeros.
    if (*digits < '0' || *digits > '9' || (digits[0] == '0' && digits[1] != '\0')) continue;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (*end == '\0' && number <= kHighestNumber) taken[static_cast<size_t>(number)] = true;
  }
  closedir(listing);
  return taken;
}

}  // namespace

void turnLogFile(const std::string& logFile) {
  std::string chosen;
  const std::vector<bool> taken = numbersTaken(logFile);
  for (int n = 0; n <= kHighestNumber && chosen.empty(); ++n) {
    const std::string candidate = logFile + "." + std::to_string(n);
    // A shortened name could land on some other file, so a name that does
    // not fit is refused before anything is moved.
    if (candidate.size() + 1 > kNameBuffer) {
      std::cout << "Log file name too long to turn: " << logFile << std::endl;
      std::exit(1);
    }
    // Any stat failure counts as free: the lowest free number wins, so gaps
    // left by deleted turned logs are filled first.
    if (!taken[static_cast<size_t>(n)] && !exists(candidate)) chosen = candidate;
  }
  if (chosen.empty()) {
    std::cout << "You have reached the maximum amount of logs possible. I'm glad you are not "
                 "my sys-admin."
              << std::endl;
    std::cout << "Investigate your ~/.kelvo directory" << std::endl;
    std::exit(1);
  }
  if (std::rename(logFile.c_str(), chosen.c_str()) != 0) {
    const int error = errno;
    std::cout << "Could not rename " << logFile << " to " << chosen << std::endl;
    errno = error;
    std::perror("rename()");
    std::exit(1);
  }
  // A running monitor opens the log by name for every record, so it picks
  // up the new file by itself. A failure here is left to its next write.
  appendToFile(logFile, frameBanner("KELVO logfile turned at: " + timeText(currentTime())));
}
