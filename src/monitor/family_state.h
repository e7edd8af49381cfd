// What the monitoring cycle knows of one family while the instance runs.
#ifndef KELVO_MONITOR_FAMILY_STATE_H
#define KELVO_MONITOR_FAMILY_STATE_H

#include <ctime>
#include <string>

#include "monitor/line_quality.h"
#include "monitor/outside.h"
#include "store/cause_counter_file.h"

struct FamilyState {
  bool down = false;
  time_t downSince = 0;
  int dropCount = 0;
  int downSeconds = 0;
  int runDrops = 0;
  double downSinceSteady = 0;       // the steady clock when the outage began
  bool countersPending = false;     // the counter file is behind dropCount and downSeconds
  bool confirmAfterSleep = false;   // a failed check after waking needs a second one
  bool awaitingConfirmation = false;  // a failed check after waking waits for that one
  Moment firstFailure;              // when that unconfirmed failing check began
  time_t runStarted = 0;            // when this run began, for the run file
  double runStartedSteady = 0;      // and on the steady clock
  double lastCheckSteady = 0;       // when the family's last check ended
  int runDownSeconds = 0;           // this run's completed outages
  // The bounds of the next edge, on the steady clock: an outage begins
  // after the family's last reply, and ends after the last request of its
  // last failing check.
  bool replied = false;
  double lastReply = 0;
  bool lost = false;
  double lastLoss = 0;
  long long runSilences = 0;        // this run's checks whose target alone was silent
  ProbeOutput probeOutput;
  LineQuality quality;              // what the probes' output says of the line
  // Where the fault of the outage going on lies, decided at its drop, and
  // the gateway then asked (empty when none was).
  Cause cause = Cause::unknown;
  std::string gateway;
  // Whether the gateway answered the last check that asked it; -1 before
  // one did.
  int gatewayUp = -1;
  // The interface the probes left by when the routes last showed one: a
  // link taken down takes its routes along.
  std::string knownInterface;
  // Completed outages the counters by cause could not be given yet (a full
  // disk); written with the next one, or at a later check.
  CauseTotals uncounted;
  bool causesPending = false;
};

#endif
