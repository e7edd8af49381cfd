#include "commands/check_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/share.h"
#include "base/time_text.h"
#include "commands/report.h"
#include "control/instance.h"
#include "platform/process.h"
#include "store/counter_file.h"

namespace {

const int kOk = 0;
const int kWarning = 1;
const int kCritical = 2;
const int kUnknown = 3;
const char* const kStatusWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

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

// "100", "12.5": a number of the thresholds, digits with at most one point.
bool decimal(const std::string& text, double* value) {
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text.front() == '.' || text.back() == '.')
    return false;
  *value = std::strtod(text.c_str(), nullptr);
  return true;
}

bool readThreshold(const char* option, const std::string& text, QualityThreshold* threshold,
                   std::string* refusal) {
  if (text.empty()) return true;
  const size_t comma = text.find(',');
  std::string loss = comma == std::string::npos ? std::string() : text.substr(comma + 1);
  if (!loss.empty() && loss.back() == '%') loss.pop_back();
  threshold->roundTripText = text.substr(0, comma);
  threshold->lossText = loss;
  if (comma == std::string::npos || !decimal(threshold->roundTripText, &threshold->roundTripMs) ||
      !decimal(loss, &threshold->lossPercent) || threshold->lossPercent > 100) {
    *refusal = std::string("KELVO UNKNOWN - ") + option + " " + text +
               ": not RTA,PL% (a round trip in ms and a loss in percent, as 100,5%)\n";
    return false;
  }
  threshold->given = true;
  return true;
}

// How the family's last window of line quality compares with the limits,
// and the performance data of its round trip and loss.
int judgeWindow(const FamilyReading& reading, const QualityLimits& limits) {
  if (!reading.hasWindow) return kOk;
  const QualityFigures& q = reading.window;
  const double loss = lostShare(q) * 100;
  const auto reached = [&](const QualityThreshold& t) {
    return t.given && (loss >= t.lossPercent || (q.replied && q.medianMs >= t.roundTripMs));
  };
  if (reached(limits.critical)) return kCritical;
  return reached(limits.warning) ? kWarning : kOk;
}

std::string windowText(const FamilyReading& reading) {
  if (!reading.hasWindow) return " (no window of line quality yet)";
  const QualityFigures& q = reading.window;
  return " (loss " + lossText(q) + ", rta " +
         (q.replied ? millisecondsText(q.medianMs) + " ms" : std::string("-")) + ")";
}

std::string windowData(const FamilyReading& reading, const QualityLimits& limits) {
  const std::string label = familyLabel(reading.family);
  const QualityFigures& q = reading.window;
  const bool replied = reading.hasWindow && q.replied;
  std::string loss = reading.hasWindow ? lossText(q) : "U";
  if (loss.back() == '%') loss.pop_back();
  return " 'rta_" + label + "'=" + (replied ? millisecondsText(q.medianMs) + "ms" : "U") + ";" +
         limits.warning.roundTripText + ";" + limits.critical.roundTripText + ";0 'pl_" + label +
         "'=" + loss + (reading.hasWindow ? "%" : "") + ";" + limits.warning.lossText + ";" +
         limits.critical.lossText + ";0;100";
}

}  // namespace

bool readQualityLimits(const CommandArguments& arguments, QualityLimits* limits,
                       std::string* refusal) {
  if (!readThreshold("-w", arguments.warning, &limits->warning, refusal) ||
      !readThreshold("-c", arguments.critical, &limits->critical, refusal))
    return false;
  const QualityThreshold& w = limits->warning;
  const QualityThreshold& c = limits->critical;
  if (w.given && c.given && (c.roundTripMs < w.roundTripMs || c.lossPercent < w.lossPercent)) {
    *refusal =
        "KELVO UNKNOWN - -c " + arguments.critical + " is below -w " + arguments.warning + "\n";
    return false;
  }
  return true;
}

CheckReport noInstanceReport() { return {kUnknown, "KELVO UNKNOWN - no running instance\n"}; }

CheckReport describeCheck(const std::vector<FamilyReading>& readings, const CheckClocks& now,
                          const QualityLimits& limits) {
  if (readings.empty())
    return {kUnknown, "KELVO UNKNOWN - the running instance has not recorded its state\n"};
  const long long stale = staleSeconds(readings, now.steady);
  if (stale >= 0)
    return {kUnknown, "KELVO UNKNOWN - last check " + std::to_string(stale) + " s ago\n"};
  const bool judged = limits.warning.given || limits.critical.given;
  int status = kOk;
  std::string states;
  std::string data;
  for (const FamilyReading& reading : readings) {
    const std::string name = familyName(reading.family);
    if (!states.empty()) states += ", ";
    if (reading.run.down) {
      status = kCritical;
      states += name + " down since " + withoutNewline(timeText(reading.run.downSince));
    } else {
      states += name + " up";
    }
    if (!judged) continue;
    states += windowText(reading);
    status = std::max(status, judgeWindow(reading, limits));
  }
  for (const FamilyReading& reading : readings)
    data += " 'availability_" + std::string(familyLabel(reading.family)) +
            "'=" + percentText(availabilityHundredths(reading, now)) + "%;;;0;100";
  for (const FamilyReading& reading : readings)
    data += " 'drops_" + std::string(familyLabel(reading.family)) + "'=" + std::to_string(reading.drops) +
            "c;;;0 'down_" + std::string(familyLabel(reading.family)) +
            "'=" + std::to_string(reading.downSeconds) + "s;;;0";
  if (judged)
    for (const FamilyReading& reading : readings) data += windowData(reading, limits);
  CheckReport report;
  report.status = status;
  report.line = std::string("KELVO ") + kStatusWords[status] + " - " + states + " |" + data + "\n";
  return report;
}

Exit checkInstance(Settings& settings, const CommandLine& line) {
  QualityLimits limits;
  std::string refusal;
  if (!readQualityLimits(line.arguments, &limits, &refusal)) {
    std::cout << refusal << std::flush;
    return {kUnknown};
  }
  const bool judged = limits.warning.given || limits.critical.given;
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
    if (judged) {
      const LastWindows windows = lastWindows(settings.historyFile);
      for (FamilyReading& reading : readings) {
        const int i = indexOf(reading.family);
        reading.hasWindow = windows.found[i];
        reading.window = windows.window[i].quality;
      }
    }
    report = describeCheck(readings, clocks, limits);
  }
  std::cout << report.line << std::flush;
  return {report.status};
}
