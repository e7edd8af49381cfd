/*
 * Rebuilds the whole metrics file at the end of a family's check. publishCheck stamps that
 * family's slot in CheckMetrics, then has metricsOf gather the figures of every monitored family
 * checked so far and writes them together, so that one family's figures stay in the file while the
 * other is checked. The caller sets probeSeconds beforehand; it is moved into the family's slot
 * and cleared for the next check.
 */
#include "monitor/check_metrics.h"

#include <string>

#include "base/messages.h"
#include "store/cause_counter_file.h"
#include "store/counter_file.h"
#include "store/metrics_file.h"

namespace {

void addLineQuality(const LineQuality& quality, FamilyMetrics* metrics) {
  metrics->packetsSent = quality.sent;
  metrics->packetsReceived = quality.received;
  metrics->roundTrips = quality.roundTrips;
  metrics->lastReplied = quality.lastReplied;
  metrics->lastRoundTripSeconds = quality.lastMedianMs / 1000;
}

FamilyMetrics metricsOf(const FamilyConfig& config, const FamilyState& state,
                        const Outside& outside, const CheckMetrics& metrics,
                        const CauseCounters& causes) {
  const int i = indexOf(config.family);
  FamilyMetrics result;
  result.family = config.family;
  result.up = !state.down;
  // The file holds the totals unless it could not be written; the own
  // totals are then ahead of it and the ones to show.
  result.outages = state.dropCount;
  result.downSeconds = state.downSeconds;
  // writeOutageEnd clears the state's downSeconds once the counter file has the drop, so without
  // this read the total would fall back to 0 after a return.
  if (!state.countersPending) readCounters(config.counterFile, result.outages, result.downSeconds);
  result.silences = state.runSilences;
  // Taken from the steady clock, so that setting the wall clock during an outage does not change
  // its length.
  if (state.down) result.currentOutageSeconds = outside.steady() - state.downSinceSteady;
  if (result.currentOutageSeconds < 0) result.currentOutageSeconds = 0;
  result.lastCheck = metrics.lastCheck[i];
  result.probeSeconds = metrics.lastProbeSeconds[i];
  result.target = config.target;
  result.fallback = config.fallback;
  addLineQuality(state.quality, &result);
  result.causes = causes.families[i];
  result.gatewayUp = state.gatewayUp;
  return result;
}

}  // namespace

void publishCheck(Family family, const FamilyState (&states)[2], const Settings& settings,
                  const Outside& outside, CheckMetrics& metrics) {
  if (settings.metricsFile.empty()) return;
  const int i = indexOf(family);
  metrics.checked[i] = true;
  metrics.lastCheck[i] = outside.now();
  metrics.lastProbeSeconds[i] = metrics.probeSeconds;
  metrics.probeSeconds = 0;

  // A family not checked yet in this run has nothing to say.
  FamilyMetrics families[2];
  size_t count = 0;
  const CauseCounters causes = readCauseCounters(settings.causeFile);
  for (const Family each : kFamilies)
    if (monitors(settings, each) && metrics.checked[indexOf(each)])
      families[count++] =
          metricsOf(settings.of(each), states[indexOf(each)], outside, metrics, causes);

  Failure failure;
  const bool written =
      writeMetricsFile(settings.metricsFile, metricsText(families, count, kVersionText), &failure);
  // failing still holds the result of the previous write here; updated before this test, it would
  // keep the first failure from being said.
  if (!written && !metrics.failing) reportFailure(failure);
  metrics.failing = !written;
}
