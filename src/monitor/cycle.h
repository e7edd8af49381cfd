// The monitoring cycle with its per-family up/down state machine, and the
// record of what lives as long as the instance.
#ifndef KELVO_MONITOR_CYCLE_H
#define KELVO_MONITOR_CYCLE_H

#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "config/settings.h"
#include "monitor/check_metrics.h"
#include "monitor/family_state.h"
#include "monitor/outside.h"
#include "monitor/probe.h"
#include "store/backlog.h"
#include "store/pid_file.h"

// Everything the instance keeps from its start to its end, owned by main
// and handed to the cycle and the shutdown: the families' state, the held
// pid file, the records a full disk holds back, the files whose failure was
// said, and the history its start line went to, so that its stop goes to
// the same file, with the steady clock of that line, from which every later
// line counts its mono.
struct Monitor {
  FamilyState families[2];
  PidFile pidFile;
  Backlog backlog;
  // Files that could not be written, said once until one write succeeds.
  std::set<std::string> unwritable;
  std::string history;      // empty until the start line is recorded
  double historySteady = 0; // the steady clock when it was
  long long historyMono = 0; // the mono of the last line written since
  FamilyState& of(Family family) { return families[indexOf(family)]; }
};

// One round of checks: the probes of every monitored family at once, then
// each family's step in turn (IPv4's, then IPv6's), with its run file and
// metrics. A value when the cycle must end.
std::optional<LoopEnd> checkRound(Monitor& monitor, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside,
                                  CheckMetrics& metrics);

// Starts the run files: one for each monitored family, up since now (on
// the wall and the steady clock); the file of a family this run leaves out
// is removed.
void beginRunRecords(Monitor& monitor, const Settings& settings, time_t now, double steady);

// The history's start line: the run's families and targets, at the wall
// and steady clocks' now. The monitor remembers the file, for the stop.
bool recordHistoryStart(Monitor& monitor, const Settings& settings, time_t now, double steady);

// The history's stop line, with the name of the signal that ended the
// instance; nothing when no start was recorded.
bool recordHistoryStop(Monitor& monitor, time_t now, double steady, const char* signalName);

// Says what the backlog has to tell (a file's records lost to a full
// disk) on standard error.
void sayBacklogNotices(Monitor& monitor);

// Checks the monitored families over and over until a signal or a fatal
// stop ends it; main carries out what it returns.
LoopEnd monitorLoop(Monitor& monitor, const Settings& settings, const ProbeCommands& commands,
                    const Outside& outside);

#endif
