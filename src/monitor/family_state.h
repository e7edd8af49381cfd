// What the monitoring cycle knows of one family while the instance runs.
#ifndef KELVO_MONITOR_FAMILY_STATE_H
#define KELVO_MONITOR_FAMILY_STATE_H

#include <ctime>

#include "monitor/line_quality.h"
#include "monitor/outside.h"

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
};

#endif
