#include "monitor/quality_window.h"

#include <algorithm>

namespace {

// Bucket i holds the times above kLowestMs * kGrowth^(i-1) up to
// kLowestMs * kGrowth^i; bucket 0 everything up to kLowestMs. With the
// growth (1 + a) / (1 - a), the point 2 * upper / (kGrowth + 1) lies within
// the share a of every time in the bucket: a is 1% here. The bounds are
// computed by the compiler: a logarithm here would bring the maths library
// into every process of kelvo, the monitor's too, at half a megabyte of
// its memory.
constexpr double kLowestMs = 0.001;
constexpr double kGrowth = 1.01 / 0.99;

struct Bounds {
  double upper[kRoundTripBuckets];
};

constexpr Bounds makeBounds() {
  Bounds bounds{};
  double upper = kLowestMs;
  for (int i = 0; i < kRoundTripBuckets; ++i) {
    bounds.upper[i] = upper;
    upper *= kGrowth;
  }
  return bounds;
}

constexpr Bounds kBounds = makeBounds();

int bucketOf(double ms) {
  const double* end = kBounds.upper + kRoundTripBuckets;
  const double* bound = std::lower_bound(kBounds.upper, end, ms);
  return bound == end ? kRoundTripBuckets - 1 : static_cast<int>(bound - kBounds.upper);
}

double bucketTime(int bucket) { return 2 * kBounds.upper[bucket] / (kGrowth + 1); }

// The weight at or below which the percentile lies: at least 1.
unsigned long long rankOf(unsigned long long weight, int permille) {
  const unsigned long long rank = (weight * permille + 999) / 1000;
  return rank == 0 ? 1 : rank;
}

void clearRoundTrips(RoundTrips* trips) {
  std::fill(trips->buckets.begin(), trips->buckets.end(), 0ULL);
  trips->bucketed = false;
  trips->kept.clear();
  trips->weight = 0;
  trips->minMs = trips->maxMs = 0;
}

}  // namespace

void addRoundTrip(RoundTrips* trips, double ms, unsigned long long weight) {
  if (weight == 0) return;
  if (trips->weight == 0) {
    trips->minMs = trips->maxMs = ms;
  } else {
    trips->minMs = std::min(trips->minMs, ms);
    trips->maxMs = std::max(trips->maxMs, ms);
  }
  trips->weight += weight;
  if (!trips->bucketed && trips->kept.size() < static_cast<size_t>(kExactRoundTrips)) {
    trips->kept.push_back({ms, weight});
    return;
  }
  if (!trips->bucketed) {
    trips->buckets.resize(kRoundTripBuckets);
    for (const RoundTrips::Kept& kept : trips->kept)
      trips->buckets[bucketOf(kept.ms)] += kept.weight;
    trips->kept.clear();
    trips->bucketed = true;
  }
  trips->buckets[bucketOf(ms)] += weight;
}

double roundTripAt(const RoundTrips& trips, int permille) {
  if (trips.weight == 0) return 0;
  const unsigned long long rank = rankOf(trips.weight, permille);
  unsigned long long below = 0;
  if (!trips.bucketed) {
    std::vector<RoundTrips::Kept> sorted = trips.kept;
    std::sort(sorted.begin(), sorted.end(),
              [](const RoundTrips::Kept& a, const RoundTrips::Kept& b) { return a.ms < b.ms; });
    for (const RoundTrips::Kept& kept : sorted) {
      below += kept.weight;
      if (below >= rank) return kept.ms;
    }
    return trips.maxMs;
  }
  for (int i = 0; i < kRoundTripBuckets; ++i) {
    below += trips.buckets[i];
    if (below >= rank) return std::min(std::max(bucketTime(i), trips.minMs), trips.maxMs);
  }
  return trips.maxMs;
}

void openQualityWindow(QualityWindow* window, double steadyNow) {
  window->start = steadyNow;
  window->sent = 0;
  window->received = 0;
  clearRoundTrips(&window->trips);
}

void addPingReading(QualityWindow* window, const PingReading& reading) {
  window->sent += reading.sent;
  window->received += reading.received;
  for (int i = 0; i < reading.replies; ++i) addRoundTrip(&window->trips, reading.replyMs[i]);
}

bool qualityWindowOver(const QualityWindow& window, double steadyNow, int windowSeconds) {
  return steadyNow - window.start >= windowSeconds;
}

bool closeQualityWindow(QualityWindow* window, double steadyNow, QualityFigures* figures) {
  const bool sent = window->sent > 0;
  if (sent) {
    QualityFigures f;
    const double seconds = steadyNow - window->start;
    f.seconds = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    f.sent = window->sent;
    f.received = window->received;
    f.replied = window->trips.weight > 0;
    if (f.replied) {
      f.minMs = window->trips.minMs;
      f.medianMs = roundTripAt(window->trips, 500);
      f.p95Ms = roundTripAt(window->trips, 950);
      f.maxMs = window->trips.maxMs;
    }
    *figures = f;
  }
  openQualityWindow(window, steadyNow);
  return sent;
}

void addQualityWindow(QualityPeriod* period, const QualityFigures& window) {
  period->seconds += window.seconds;
  period->sent += window.sent;
  period->received += window.received;
  if (!window.replied) return;
  if (!period->replied) {
    period->minMs = window.minMs;
    period->maxMs = window.maxMs;
  }
  period->minMs = std::min(period->minMs, window.minMs);
  period->maxMs = std::max(period->maxMs, window.maxMs);
  period->p95Ms = std::max(period->p95Ms, window.p95Ms);
  period->replied = true;
  // A window's times may come from output whose summary was cut off, with
  // no reply counted: its median still weighs something.
  const long long replies = window.received > 0 ? window.received : 1;
  addRoundTrip(&period->medians, window.medianMs, static_cast<unsigned long long>(replies));
}

QualityFigures qualityPeriodFigures(const QualityPeriod& period) {
  QualityFigures f;
  f.seconds = period.seconds;
  f.sent = period.sent;
  f.received = period.received;
  f.replied = period.replied;
  if (f.replied) {
    f.minMs = period.minMs;
    f.medianMs = roundTripAt(period.medians, 500);
    f.p95Ms = period.p95Ms;
    f.maxMs = period.maxMs;
  }
  return f;
}
