// The monitor's side of the metrics file: how long each check's probes ran
// and what the families' state is after it, handed to store/metrics_file.
#ifndef KELVO_MONITOR_CHECK_METRICS_H
#define KELVO_MONITOR_CHECK_METRICS_H

#include <ctime>

#include "config/settings.h"
#include "monitor/family_state.h"
#include "monitor/outside.h"

// What the metrics file needs beyond the families' state; one per cycle.
struct CheckMetrics {
  double probeSeconds = 0;  // how long the probes of the family's check ran
  bool checked[2] = {false, false};
  time_t lastCheck[2] = {0, 0};
  double lastProbeSeconds[2] = {0, 0};
  bool failing = false;  // the last write failed and was said
};

// Notes the end of the family's check and replaces the metrics file, when
// one is named, with the state of every family checked so far. A failure is
// said on standard output when it begins, not again at each check.
void publishCheck(Family family, const FamilyState (&states)[2], const Settings& settings,
                  const Outside& outside, CheckMetrics& metrics);

#endif
