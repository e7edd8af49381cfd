/*
 * Prints the monitor's lines and asks the Console switches in each function, so that callers need
 * not test them. Lines end in std::endl, whose flush makes them appear at once in a pipe or
 * journal too.
 */
#include "monitor/console.h"

#include <iostream>

#include "base/messages.h"
#include "store/log_file.h"

Console consoleOf(const Settings& settings) {
  return {settings.quiet, settings.nobeep, settings.syslog};
}

void sayCheckLine(const Console& console, const std::string& line) {
  if (!console.quiet) std::cout << line << std::endl;
}

void ringReturnBell(const Console& console) {
  if (!console.nobeep && !console.quiet) std::cout << "\a \a \a" << std::endl;
}

std::string changeLine(Family family, bool down, const std::string& when, int downTime) {
  std::string time = when;
  // back() on an empty string is undefined, hence the test before it.
  if (!time.empty() && time.back() == '\n') time.pop_back();
  const std::string name = familyName(family);
  if (down) return name + ": Connection down: " + time;
  return name + ": connection up: " + time + ", down for " + formatDuration(downTime);
}

void announceChange(const Console& console, Family family, bool down, const std::string& when,
                    int downTime) {
  const std::string line = changeLine(family, down, when, downTime);
  if (console.quiet) std::cout << line << std::endl;
  // Independent of quiet: a foreground instance logs its changes too.
  if (console.syslog) noticeToSystem(line.c_str());
}
