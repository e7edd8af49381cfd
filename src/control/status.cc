#include "control/status.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "config/config_file.h"
#include "control/instance.h"

namespace {

// The label of each status-file line by its position; lines without one
// (the empty third line, the run-mode note and anything after) are not shown.
const char* const kLabels[] = {
    "Connection is currently: ",
    "Since: ",
    nullptr,
    "Using ip: ",
    "Using interval: ",
    "Using dinterval: ",
    "Logging to: ",
    "HTML duplicating to: ",
    "Using IPv6 ip: ",
    "Logging IPv6 connection to: ",
    "IPv6 log duplicated to: ",
};
const size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

std::string userName() {
  if (const char* name = std::getenv("LOGNAME")) return name;
  const uid_t uid = getuid();
  if (const struct passwd* entry = getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

}  // namespace

void printStatus(const std::string& pidFile, const std::string& statFile, int) {
  if (checkFile(pidFile) == FileStatus::EX && checkFile(statFile) == FileStatus::EX) {
    std::cout << "KELVO is running with PID: " << readPidText(pidFile) << std::endl;
    std::ifstream status(statFile);
    std::string line;
    for (size_t index = 0; std::getline(status, line); ++index) {
      if (index < kLabelCount && kLabels[index]) std::cout << kLabels[index] << line << std::endl;
    }
    return;
  }
  // Each decision asks the file again, so its warnings may repeat.
  if (checkFile(pidFile) == FileStatus::NE || checkFile(pidFile) == FileStatus::ENP) {
    std::cout << "User '" << userName() << "' does not own a running KELVO process." << std::endl;
  }
}
