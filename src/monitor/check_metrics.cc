#include "monitor/check_metrics.h"

#include <iostream>
#include <string>

#include "config/family.h"
#include "store/counter_file.h"
#include "store/metrics_file.h"

namespace {

int indexOf(Family family) { return family == Family::ipv4 ? 0 : 1; }

FamilyMetrics metricsOf(Family family, const FamilyState& state, const Settings& settings,
                        const Outside& outside, const CheckMetrics& metrics) {
  FamilyMetrics result;
  result.family = family;
  result.up = !state.down;
  // The file holds the totals unless it could not be written; the own
  // totals are then ahead of it and the ones to show.
  result.outages = state.dropCount;
  result.downSeconds = state.downSeconds;
  if (!state.countersPending)
    readCounters(settings.*traitsOf(family).counterFile, result.outages, result.downSeconds);
  if (state.down) result.currentOutageSeconds = outside.steady() - state.downSinceSteady;
  if (result.currentOutageSeconds < 0) result.currentOutageSeconds = 0;
  result.lastCheck = metrics.lastCheck[indexOf(family)];
  result.probeSeconds = metrics.lastProbeSeconds[indexOf(family)];
  return result;
}

}  // namespace

Outside timingProbes(const Outside& outside, const Settings& settings, CheckMetrics& metrics) {
  if (settings.metricsFile.empty()) return outside;
  Outside timed = outside;
  timed.shell = [outside, &metrics](const std::string& command, ProbeOutput& output) {
    const double started = outside.steady();
    const ShellRun run = outside.shell(command, output);
    const double ran = outside.steady() - started;
    if (ran > 0) metrics.probeSeconds += ran;
    return run;
  };
  return timed;
}

void publishCheck(Family family, const FamilyState& ipv4, const FamilyState& ipv6,
                  const Settings& settings, const Outside& outside, CheckMetrics& metrics) {
  if (settings.metricsFile.empty()) return;
  metrics.checked[indexOf(family)] = true;
  metrics.lastCheck[indexOf(family)] = outside.now();
  metrics.lastProbeSeconds[indexOf(family)] = metrics.probeSeconds;
  metrics.probeSeconds = 0;

  // A family not checked yet in this run has nothing to say.
  FamilyMetrics families[2];
  size_t count = 0;
  for (const Family each : kFamilies)
    if (monitors(settings, each) && metrics.checked[indexOf(each)])
      families[count++] =
          metricsOf(each, each == Family::ipv4 ? ipv4 : ipv6, settings, outside, metrics);

  std::string error;
  const bool written =
      writeMetricsFile(settings.metricsFile, metricsText(families, count, settings), &error);
  if (!written && !metrics.failing) std::cout << error << std::flush;
  metrics.failing = !written;
}
