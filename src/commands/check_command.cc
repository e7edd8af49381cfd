#include "commands/check_command.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/time_text.h"
#include "control/instance.h"
#include "store/counter_file.h"

namespace {

const int kOk = 0;
const int kCritical = 2;
const int kUnknown = 3;

std::string withoutNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Hundredths of a percent, cut towards zero; a run of no length yet counts
// as fully available.
long availabilityHundredths(const FamilyReading& reading, time_t now) {
  const long long length = static_cast<long long>(now) - reading.run.started;
  if (length <= 0) return 10000;
  long long down = reading.run.downSeconds;
  if (reading.run.down && now > reading.run.downSince)
    down += static_cast<long long>(now) - reading.run.downSince;
  if (down <= 0) return 10000;
  if (down >= length) return 0;
  return static_cast<long>((length - down) * 10000 / length);
}

std::string percentText(long hundredths) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld.%02ld", hundredths / 100, hundredths % 100);
  return text;
}

}  // namespace

CheckReport noInstanceReport() { return {kUnknown, "KELVO UNKNOWN - no running instance\n"}; }

CheckReport describeCheck(const std::vector<FamilyReading>& readings, time_t now) {
  if (readings.empty())
    return {kUnknown, "KELVO UNKNOWN - the running instance has not recorded its state\n"};
  bool anyDown = false;
  std::string states;
  std::string data;
  for (const FamilyReading& reading : readings) {
    const std::string name = familyName(reading.family);
    if (!states.empty()) states += ", ";
    if (reading.run.down) {
      anyDown = true;
      states += name + " down since " + withoutNewline(timeText(reading.run.downSince));
    } else {
      states += name + " up";
    }
  }
  for (const FamilyReading& reading : readings)
    data += " 'availability_" + std::string(familyLabel(reading.family)) +
            "'=" + percentText(availabilityHundredths(reading, now)) + "%;;;0;100";
  for (const FamilyReading& reading : readings)
    data += " 'drops_" + std::string(familyLabel(reading.family)) + "'=" + std::to_string(reading.drops) +
            "c;;;0 'down_" + std::string(familyLabel(reading.family)) +
            "'=" + std::to_string(reading.downSeconds) + "s;;;0";
  CheckReport report;
  report.status = anyDown ? kCritical : kOk;
  report.line = std::string("KELVO ") + (anyDown ? "CRITICAL" : "OK") + " - " + states + " |" +
                data + "\n";
  return report;
}

Exit checkInstance(Settings& settings, const CommandLine&) {
  CheckReport report = noInstanceReport();
  const Instance instance = findInstance(settings.pidFile);
  if (instance.lockless) std::cerr << locklessNote(settings.pidFile) << std::flush;
  if (instance.liveness == Liveness::running) {
    std::vector<FamilyReading> readings;
    for (const FamilyConfig& config : settings.families) {
      FamilyReading reading;
      reading.family = config.family;
      if (!readRunRecord(config.runFile, &reading.run)) continue;
      readCounters(config.counterFile, reading.drops, reading.downSeconds);
      readings.push_back(reading);
    }
    report = describeCheck(readings, time(nullptr));
  }
  std::cout << report.line << std::flush;
  return {report.status};
}
