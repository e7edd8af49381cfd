#include "store/pid_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "base/files.h"

bool writePidFile(const std::string& pidFile) {
  return appendToFile(pidFile, std::to_string(getpid()) + "\n");
}

std::string readPidText(const std::string& pidFile) {
  std::ifstream file(pidFile);
  std::string text;
  std::string line;
  while (std::getline(file, line)) text = line;
  return text;
}

bool parsePid(const std::string& text, pid_t* pid) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value <= 0 || value > INT_MAX) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}
