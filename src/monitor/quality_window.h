// The line quality of a family over a window of seconds: the packets its
// probes sent and got back and the round trips of the replies, summed up
// into the figures of a history line when the window ends (or the monitor
// stops); and the figures of a period made of such windows, as the report
// gives them. Memory stays the same whatever the window's length.
#ifndef KELVO_MONITOR_QUALITY_WINDOW_H
#define KELVO_MONITOR_QUALITY_WINDOW_H

#include <vector>

#include "monitor/ping_output.h"
#include "store/history.h"

// Round trips, each with a weight, in bounded memory: the first
// kExactRoundTrips are kept as they are, and their percentiles are exact;
// past them all go into buckets growing by 2% each, from 1 microsecond up
// to 1,000 seconds, and a percentile read from a bucket is within 1% (or a
// microsecond) of the true one. The least and the greatest stay exact.
// The room grows with what is added and stays when the trips are cleared,
// so that a report's many short periods take little and the monitor's
// window allocates nothing once it has been full.
const int kExactRoundTrips = 1024;
const int kRoundTripBuckets = 1040;

struct RoundTrips {
  struct Kept {
    double ms;
    unsigned long long weight;
  };
  std::vector<Kept> kept;  // at most kExactRoundTrips, empty once bucketed
  bool bucketed = false;
  std::vector<unsigned long long> buckets;  // kRoundTripBuckets once bucketed
  unsigned long long weight = 0;  // of everything added
  double minMs = 0;
  double maxMs = 0;
};

void addRoundTrip(RoundTrips* trips, double ms, unsigned long long weight = 1);

// The percentile by nearest rank: the least time at or below which lies at
// least permille / 1000 of the weight (so the median of two replies is the
// shorter one, always a time that was measured). 0 when nothing was added.
double roundTripAt(const RoundTrips& trips, int permille);

struct QualityWindow {
  double start = 0;  // steady seconds at which it began
  long long sent = 0;
  long long received = 0;
  RoundTrips trips;
};

// Begins an empty window.
void openQualityWindow(QualityWindow* window, double steadyNow);

// Adds what one probe's output said.
void addPingReading(QualityWindow* window, const PingReading& reading);

// Whether the window has lasted its seconds (the configured
// qualityWindow, 10 to 86400).
bool qualityWindowOver(const QualityWindow& window, double steadyNow, int windowSeconds);

// Ends the window at steadyNow and opens the next one from there. True,
// with its figures, when the window sent at least one packet: only such a
// window has a history line. Times from output without a summary count
// among the round trips but make no window of their own.
bool closeQualityWindow(QualityWindow* window, double steadyNow, QualityFigures* figures);

// Windows summed up into a period (a day, a report's range). Exact
// percentiles would need every reply of the period; instead the median is
// the median of the windows' medians, each weighted by its replies, and
// the p95 the largest p95 of a window: never below the period's true p95,
// since when every window has 95% of its replies at or below a time, so
// has the period.
struct QualityPeriod {
  long long seconds = 0;
  long long sent = 0;
  long long received = 0;
  bool replied = false;
  double minMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
  RoundTrips medians;
};

void addQualityWindow(QualityPeriod* period, const QualityFigures& window);
QualityFigures qualityPeriodFigures(const QualityPeriod& period);

#endif
