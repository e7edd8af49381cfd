#include "logs/log_turning.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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

}  // namespace

void turnLogFile(const std::string& logFile) {
  std::string chosen;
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
    if (!exists(candidate)) chosen = candidate;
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
