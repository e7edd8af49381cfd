#include "monitor/console.h"

#include <iostream>

#include "base/messages.h"
#include "config/family.h"
#include "store/log_file.h"

void sayCheckLine(const Settings& settings, const std::string& line) {
  if (!settings.quiet) std::cout << line << std::endl;
}

void ringReturnBell(const Settings& settings) {
  if (!settings.nobeep && !settings.quiet) std::cout << "\a \a \a" << std::endl;
}

std::string changeLine(Family family, bool down, const std::string& when, int downTime) {
  std::string time = when;
  if (!time.empty() && time.back() == '\n') time.pop_back();
  const std::string name = traitsOf(family).name;
  if (down) return name + ": Connection down: " + time;
  return name + ": connection up: " + time + ", down for " + formatDuration(downTime);
}

void announceChange(const Settings& settings, Family family, bool down, const std::string& when,
                    int downTime) {
  const std::string line = changeLine(family, down, when, downTime);
  if (settings.quiet) std::cout << line << std::endl;
  if (settings.syslog) noticeToSystem(line.c_str());
}
