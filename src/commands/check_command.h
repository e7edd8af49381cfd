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
#include "store/run_file.h"

// What the files say of one family the instance watches.
struct FamilyReading {
  Family family = Family::ipv4;
  RunRecord run;
  int drops = 0;        // the counter file: completed outages over all runs
  int downSeconds = 0;  // and their seconds
};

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
// was stopped: UNKNOWN, "last check N s ago".
CheckReport describeCheck(const std::vector<FamilyReading>& readings, const CheckClocks& now);

// The report when no process holds the pid file's lock.
CheckReport noInstanceReport();

// The command: asks the pid file's lock, reads the run and counter files.
Exit checkInstance(Settings& settings, const CommandLine& line);

#endif
