#include "monitor/event_records.h"

#include <cstdio>

#include "logs/log_files.h"

void writeDownRecord(int family, const std::string& when, const Settings& settings) {
  if (family == 6) {
    const std::string record = "IPv6: Connection down: " + when;
    appendToFile(settings.logFile6, record);
    appendToFile(settings.htmlFile6, record);
    return;
  }
  const std::string record = "IPv4: Connection down: " + when;
  appendToFile(settings.logFile, record);
  // The break has no newline of its own, so the next record in the HTML
  // log continues right behind it.
  if (settings.htmlEnabled) appendToFile(settings.htmlFile, record + "<br>");
}

void writeUpRecord(int family, const std::string& when, int downTime, int totalDownTime,
                   int runDrops, const Settings& settings) {
  const bool ipv6 = family == 6;
  const std::string name = ipv6 ? "IPv6" : "IPv4";
  const std::string record = name + ": connection up: " + when + "\tDown for: " +
                             formatDuration(downTime) + "\n\t\t" + name + " Total: " +
                             formatDuration(totalDownTime) + "\n\t" + name +
                             (ipv6 ? " connection dropped: " : " connection dropped ") +
                             std::to_string(runDrops) + " times.\n";
  appendToFile(ipv6 ? settings.logFile6 : settings.logFile, record);
  appendToFile(ipv6 ? settings.htmlFile6 : settings.htmlFile, record);
}

std::string formatDuration(int seconds) {
  int hours = 0;
  int minutes = 0;
  if (seconds >= 3600) {
    hours = seconds / 3600;
    minutes = (seconds / 60) % 60;
  } else if (seconds >= 60) {
    minutes = seconds / 60;
  }
  // A negative value (the clock was set back) stays whole in the seconds
  // field; %02d then prints its sign without filling.
  const int rest = seconds >= 60 ? seconds % 60 : seconds;
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, rest);
  return text;
}
