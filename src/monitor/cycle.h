// The monitoring cycle with its per-family up/down state machine.
#ifndef KELVO_MONITOR_CYCLE_H
#define KELVO_MONITOR_CYCLE_H

#include <ctime>
#include <optional>

#include "config/settings.h"
#include "monitor/outside.h"
#include "monitor/probe.h"

struct FamilyState {
  bool down = false;
  time_t downSince = 0;
  int dropCount = 0;
  int downSeconds = 0;
  int runDrops = 0;
  double downSinceSteady = 0;  // the steady clock when the outage began
  bool countersPending = false;  // the counter file is behind dropCount and downSeconds
  bool confirmAfterSleep = false;  // a failed check after waking needs a second one
  bool awaitingConfirmation = false;  // a failed check after waking waits for that one
  time_t firstFailureWall = 0;        // when that unconfirmed failing check began
  double firstFailureSteady = 0;
  time_t runStarted = 0;         // when this run began, for the run file
  int runDownSeconds = 0;        // this run's completed outages
  ProbeOutput probeOutput;
};

// One family step: the check and what its outcome changes. A value when
// the cycle must end.
std::optional<LoopEnd> stepFamily(Family family, FamilyState& state, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside);

// Starts the run files: one for each monitored family, up since now; the
// file of a family this run leaves out is removed.
void beginRunRecords(const Settings& settings, FamilyState& ipv4, FamilyState& ipv6, time_t now);

// Checks the monitored families over and over until a signal or a fatal
// stop ends it; main carries out what it returns.
LoopEnd monitorLoop(const Settings& settings, const ProbeCommands& commands, FamilyState& ipv4,
                    FamilyState& ipv6, const Outside& outside);

#endif
