#include "commands/check_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/share.h"
#include "base/time_text.h"
#include "control/instance.h"
#include "platform/process.h"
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
// as fully available. A run file with the steady clock's values is
// measured by that clock, so that no step of the wall clock changes it;
// an older one by the wall clock.
long availabilityHundredths(const FamilyReading& reading, const CheckClocks& now) {
  const RunRecord& run = reading.run;
  double length = 0;
  double down = run.downSeconds;
  if (run.steady) {
    length = now.steady - run.startedSteady;
    if (run.down && now.steady > run.downSinceSteady) down += now.steady - run.downSinceSteady;
  } else {
    length = static_cast<double>(now.wall - run.started);
    if (run.down && now.wall > run.downSince) down += static_cast<double>(now.wall - run.downSince);
  }
  // Milliseconds, as the steady values are written.
  return static_cast<long>(flooredShare(static_cast<long long>((length - down) * 1000),
                                        static_cast<long long>(length * 1000), 10000));
}

// The seconds since the instance last ended a check of any family, when
// that is longer than the run files allow: the instance hangs (or was
// stopped). -1 when it does not, or the files do not tell.
long long staleSeconds(const std::vector<FamilyReading>& readings, double now) {
  double age = -1;
  double allowed = 0;
  for (const FamilyReading& reading : readings) {
    if (!reading.run.steady) return -1;
    const double since = now - reading.run.lastCheck;
    if (age < 0 || since < age) age = since;
    allowed = std::max(allowed, reading.run.staleAfter);
  }
  return age > allowed ? static_cast<long long>(age) : -1;
}

std::string percentText(long hundredths) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld.%02ld", hundredths / 100, hundredths % 100);
  return text;
}

}  // namespace

CheckReport noInstanceReport() { return {kUnknown, "KELVO UNKNOWN - no running instance\n"}; }

CheckReport describeCheck(const std::vector<FamilyReading>& readings, const CheckClocks& now) {
  if (readings.empty())
    return {kUnknown, "KELVO UNKNOWN - the running instance has not recorded its state\n"};
  const long long stale = staleSeconds(readings, now.steady);
  if (stale >= 0)
    return {kUnknown, "KELVO UNKNOWN - last check " + std::to_string(stale) + " s ago\n"};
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
    const CheckClocks clocks{time(nullptr), steadySeconds()};
    std::vector<FamilyReading> readings;
    for (const FamilyConfig& config : settings.families) {
      FamilyReading reading;
      reading.family = config.family;
      if (!readRunRecord(config.runFile, &reading.run)) continue;
      // Steady values ahead of the clock come from before the machine
      // started: a run file of an earlier boot, not yet replaced.
      if (reading.run.steady && (reading.run.startedSteady > clocks.steady ||
                                 reading.run.lastCheck > clocks.steady))
        continue;
      readCounters(config.counterFile, reading.drops, reading.downSeconds);
      readings.push_back(reading);
    }
    report = describeCheck(readings, clocks);
  }
  std::cout << report.line << std::flush;
  return {report.status};
}
