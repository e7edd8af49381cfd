// -check: the state of the running instance as one line in the convention
// of monitoring plugins, with the exit status they use (0 OK, 2 CRITICAL,
// 3 UNKNOWN), so that a monitoring system or a shell's if can act on it.
#ifndef KELVO_COMMANDS_CHECK_COMMAND_H
#define KELVO_COMMANDS_CHECK_COMMAND_H

#include <ctime>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "store/history.h"
#include "store/run_file.h"

// What the files say of one family the instance watches.
struct FamilyReading {
  Family family = Family::ipv4;
  RunRecord run;
  int drops = 0;        // the counter file: completed outages over all runs
  int downSeconds = 0;  // and their seconds
  // The last window of line quality that the run wrote into the history,
  // read only for -w and -c.
  bool hasWindow = false;
  QualityFigures window;
};

// -w and -c: "RTA,PL%", a round trip in milliseconds and a loss in percent
// (the % may be left out), in the convention of the monitoring plugins'
// ping check: a family whose last window has a median round trip or a loss
// at or above either is WARNING, or CRITICAL.
struct QualityThreshold {
  bool given = false;
  double roundTripMs = 0;
  double lossPercent = 0;
  std::string roundTripText;  // as written, for the performance data
  std::string lossText;
};
struct QualityLimits {
  QualityThreshold warning;
  QualityThreshold critical;
};

// Reads -w and -c; false with the plugin line (UNKNOWN) for a threshold
// that is none, or a -c below -w.
bool readQualityLimits(const CommandArguments& arguments, QualityLimits* limits,
                       std::string* refusal);

struct CheckReport {
  int status = 3;
  std::string line;  // with its line feed
};

// The present on the two clocks the run files use.
struct CheckClocks {
  time_t wall = 0;
  double steady = 0;
};

// The plugin line for a running instance whose run files gave readings
// (none: UNKNOWN). Availability is the share of this run's time the family
// was up, the current outage included, cut (not rounded) to two decimals,
// so that a family that was down at all never shows 100.00%. An instance
// that has not ended a check for longer than its run files allow hangs or
// was stopped: UNKNOWN, "last check N s ago". With limits, each family's
// last window of line quality is judged too, the worse family deciding
// (WARNING exits 1), and the performance data gains its round trip and
// loss; a family with no window yet is judged by its state alone.
CheckReport describeCheck(const std::vector<FamilyReading>& readings, const CheckClocks& now,
                          const QualityLimits& limits = QualityLimits());

// The report when no process holds the pid file's lock.
CheckReport noInstanceReport();

// The command: asks the pid file's lock, reads the run and counter files.
Exit checkInstance(Settings& settings, const CommandLine& line);

#endif
