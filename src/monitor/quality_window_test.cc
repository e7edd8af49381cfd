/*
 * Feeds made-up probe readings and weighted times into windows, periods and bare RoundTrips, then
 * compares the figures with values worked out by hand or by sorting every time. The short cases
 * stay within the times kept as they are, so their percentiles are exact. The two long ones go far
 * past that limit and read their medians from buckets, within 1%. Their times come from a
 * generator with a fixed start, so a failure repeats.
 */
#include "monitor/quality_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The list must fit into replyMs, as its length is not checked here. Counts and times are given
// apart, so a reading can hold times while counting no packets.
PingReading reading(long long sent, long long received, const std::vector<double>& replies,
                    bool counted = true) {
  PingReading r;
  r.counted = counted;
  r.sent = sent;
  r.received = received;
  for (const double ms : replies) r.replyMs[r.replies++] = ms;
  return r;
}

// Times spread over three orders of magnitude, the same every run.
class Spread {
 public:
  // The multiplication wraps modulo 2^64, as unsigned arithmetic does. The shift keeps the upper
  // 53 bits, which a double holds exactly, so unit runs from 0 to just under 1; a unit of 0.5
  // gives 10^1.5, about 31.6 ms.
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state_ >> 11) / 9007199254740992.0;
    return std::pow(10.0, unit * 3);  // 1 ms to 1 s
  }

 private:
  unsigned long long state_ = 42;
};

// Sorts its own copy, so the caller's order stays. The rank is rounded up: 3 times at 500 give
// (1500 + 999) / 1000 = 2, the second shortest. times must not be empty.
double nearestRank(std::vector<double> times, int permille) {
  std::sort(times.begin(), times.end());
  const size_t rank = std::max<size_t>(1, (times.size() * permille + 999) / 1000);
  return times[rank - 1];
}

QualityFigures figuresOf(long long seconds, long long sent, long long received, double min,
                         double median, double p95, double max) {
  QualityFigures f;
  f.seconds = seconds;
  f.sent = sent;
  f.received = received;
  f.replied = received > 0;
  f.minMs = min;
  f.medianMs = median;
  f.p95Ms = p95;
  f.maxMs = max;
  return f;
}

QualityFigures window(long long sent, long long received, double min, double median, double p95,
                      double max) {
  return figuresOf(300, sent, received, min, median, p95, max);
}

// The ASSERT leaves this helper only, not the test that called it.
void expectFigures(const QualityFigures& got, const QualityFigures& want) {
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.sent, want.sent);
  EXPECT_EQ(got.received, want.received);
  ASSERT_EQ(got.replied, want.replied);
  if (!want.replied) return;
  EXPECT_DOUBLE_EQ(got.minMs, want.minMs);
  EXPECT_DOUBLE_EQ(got.medianMs, want.medianMs);
  EXPECT_DOUBLE_EQ(got.p95Ms, want.p95Ms);
  EXPECT_DOUBLE_EQ(got.maxMs, want.maxMs);
}

TEST(QualityWindow, FewRepliesGiveExactFigures) {
  auto window = std::make_unique<QualityWindow>();
  openQualityWindow(window.get(), 1000.0);
  addPingReading(window.get(), reading(2, 2, {0.068, 0.048}));
  addPingReading(window.get(), reading(2, 1, {20.5}));
  addPingReading(window.get(), reading(2, 0, {}));
  EXPECT_FALSE(qualityWindowOver(*window, 1299.9, 300));
  EXPECT_TRUE(qualityWindowOver(*window, 1300.0, 300));

  QualityFigures figures;
  // The window lasted 301.4 seconds, which rounds to 301. Of three times the median has rank 2,
  // 0.068, and the p95 rank (2850 + 999) / 1000 = 3, 20.5.
  ASSERT_TRUE(closeQualityWindow(window.get(), 1301.4, &figures));
  expectFigures(figures, figuresOf(301, 6, 3, 0.048, 0.068, 20.5, 20.5));

  // The next window began where this one ended, empty.
  EXPECT_FALSE(qualityWindowOver(*window, 1601.3, 300));
  addPingReading(window.get(), reading(2, 0, {}));
  // Two packets without a reply still make a line, since sent alone decides.
  ASSERT_TRUE(closeQualityWindow(window.get(), 1611.4, &figures));
  expectFigures(figures, figuresOf(310, 2, 0, 0, 0, 0, 0));
}

TEST(QualityWindow, AWindowThatSentNothingHasNoLine) {
  auto window = std::make_unique<QualityWindow>();
  openQualityWindow(window.get(), 0);
  QualityFigures figures;
  EXPECT_FALSE(closeQualityWindow(window.get(), 300, &figures));
  // Replies read from output cut before its summary count no packets.
  addPingReading(window.get(), reading(0, 0, {12.0, 13.0}, false));
  EXPECT_FALSE(closeQualityWindow(window.get(), 600, &figures));
  // ...and are gone with their window.
  addPingReading(window.get(), reading(2, 2, {40.0, 41.0}));
  // The minimum would be 12 if a close that returns false kept its round trips.
  ASSERT_TRUE(closeQualityWindow(window.get(), 900, &figures));
  EXPECT_DOUBLE_EQ(figures.minMs, 40.0);
}

// The longest window at one check a second, four replies a check: far more
// times than are kept, read within the stated 1%, min and max exact.
TEST(QualityWindow, ALongWindowStaysWithinOnePercent) {
  auto window = std::make_unique<QualityWindow>();
  openQualityWindow(window.get(), 0);
  Spread spread;
  std::vector<double> all;
  for (int check = 0; check < 86400; ++check) {
    std::vector<double> replies;
    for (int i = 0; i < 4; ++i) replies.push_back(spread.next());
    all.insert(all.end(), replies.begin(), replies.end());
    addPingReading(window.get(), reading(4, 4, replies));
  }
  QualityFigures figures;
  ASSERT_TRUE(closeQualityWindow(window.get(), 86400, &figures));
  EXPECT_EQ(figures.sent, 4 * 86400);
  // Exact equality holds because the least and greatest are tracked outside the buckets.
  EXPECT_EQ(figures.minMs, *std::min_element(all.begin(), all.end()));
  EXPECT_EQ(figures.maxMs, *std::max_element(all.begin(), all.end()));
  const double median = nearestRank(all, 500);
  const double p95 = nearestRank(all, 950);
  EXPECT_NEAR(figures.medianMs, median, median * 0.01);
  EXPECT_NEAR(figures.p95Ms, p95, p95 * 0.01);
}

TEST(RoundTrips, PercentilesOfWeightsByNearestRank) {
  auto trips = std::make_unique<RoundTrips>();
  EXPECT_EQ(roundTripAt(*trips, 500), 0);
  addRoundTrip(trips.get(), 30, 1);
  addRoundTrip(trips.get(), 10, 1);
  EXPECT_EQ(roundTripAt(*trips, 500), 10);
  // With a weight of 2, 500 gives rank 1 and 501 gives (1002 + 999) / 1000 = 2, the longer time.
  EXPECT_EQ(roundTripAt(*trips, 501), 30);
  EXPECT_EQ(roundTripAt(*trips, 0), 10);
  EXPECT_EQ(roundTripAt(*trips, 1000), 30);
  addRoundTrip(trips.get(), 20, 8);
  EXPECT_EQ(roundTripAt(*trips, 100), 10);
  // The weights now add up to 1, 9 and 10 in order of time. 101 gives rank 2, the first within the
  // weight of 20 ms; 950 gives rank 10, past it.
  EXPECT_EQ(roundTripAt(*trips, 101), 20);
  EXPECT_EQ(roundTripAt(*trips, 900), 20);
  EXPECT_EQ(roundTripAt(*trips, 950), 30);
}

TEST(QualityPeriod, MedianWeighedByRepliesAndTheLargestP95) {
  auto period = std::make_unique<QualityPeriod>();
  addQualityWindow(period.get(), window(300, 300, 11, 12, 14, 30));
  // A bad evening: 90% lost, what came back slow.
  addQualityWindow(period.get(), window(300, 30, 400, 900, 950, 990));
  // Adds seconds and packets only: its zeros must not become the period's minimum.
  addQualityWindow(period.get(), window(300, 0, 0, 0, 0, 0));
  addQualityWindow(period.get(), window(300, 290, 10, 13, 15, 20));
  // 300 replies at 12, 290 at 13, 30 at 900: the 310th of 620 is 13.
  expectFigures(qualityPeriodFigures(*period), figuresOf(1200, 1200, 620, 10, 13, 950, 990));
}

TEST(QualityPeriod, WithoutRepliesOnlyTheCounts) {
  auto period = std::make_unique<QualityPeriod>();
  addQualityWindow(period.get(), window(300, 0, 0, 0, 0, 0));
  expectFigures(qualityPeriodFigures(*period), window(300, 0, 0, 0, 0, 0));
}

// A year of windows of 300 seconds: more medians than are kept exactly.
TEST(QualityPeriod, AYearOfWindowsStaysWithinOnePercent) {
  auto period = std::make_unique<QualityPeriod>();
  Spread spread;
  std::vector<double> medians;
  for (int i = 0; i < 365 * 288; ++i) {
    const double median = spread.next();
    medians.push_back(median);
    addQualityWindow(period.get(), window(150, 150, median / 2, median, median * 2, median * 3));
  }
  const QualityFigures figures = qualityPeriodFigures(*period);
  // Every window weighs the same 150, so a plain unweighted rank over the medians is the right
  // yardstick.
  const double expected = nearestRank(medians, 500);
  EXPECT_NEAR(figures.medianMs, expected, expected * 0.01);
  // The largest p95 never passes through a bucket, so it is compared exactly.
  EXPECT_EQ(figures.p95Ms, 2 * *std::max_element(medians.begin(), medians.end()));
}

}  // namespace
