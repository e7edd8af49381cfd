#include "commands/period.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/zone.h"

namespace {

using scratch::localTime;

// Berlin goes from +01:00 to +02:00 on 2026-03-29 at 02:00 and back on
// 2026-10-25 at 03:00.
TEST(Period, BoundariesFollowTheCalendarAcrossDaylightSavingChanges) {
  scratch::Zone zone("Europe/Berlin");
  const time_t springDay = localTime(2026, 3, 29);
  const time_t autumnDay = localTime(2026, 10, 25);
  const struct {
    time_t when;
    PeriodUnit unit;
    time_t start;
    long long length;
  } cases[] = {
      {localTime(2026, 3, 29, 14), PeriodUnit::day, springDay, 23 * 3600},
      {localTime(2026, 10, 25, 23, 59), PeriodUnit::day, autumnDay, 25 * 3600},
      {localTime(2026, 3, 28, 23, 59), PeriodUnit::day, localTime(2026, 3, 28), 24 * 3600},
      // Monday 2026-03-23 to Monday 2026-03-30: one hour short of 7 days.
      {springDay, PeriodUnit::week, localTime(2026, 3, 23), 7 * 86400 - 3600},
      {localTime(2026, 3, 23), PeriodUnit::week, localTime(2026, 3, 23), 7 * 86400 - 3600},
      {localTime(2026, 3, 31, 23), PeriodUnit::month, localTime(2026, 3, 1), 31 * 86400 - 3600},
      {localTime(2026, 2, 14), PeriodUnit::month, localTime(2026, 2, 1), 28 * 86400},
      {localTime(2026, 12, 31, 12), PeriodUnit::month, localTime(2026, 12, 1), 31 * 86400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(periodStart(c.when, c.unit), c.start) << isoTime(c.when);
    EXPECT_EQ(nextPeriodStart(c.start, c.unit) - c.start, c.length) << isoTime(c.when);
  }
  EXPECT_EQ(isoTime(localTime(2026, 3, 29, 1, 30)), "2026-03-29T01:30:00+01:00");
  EXPECT_EQ(readableTime(localTime(2026, 3, 29, 3, 30)), "2026-03-29 03:30:00 +02:00");
}

TEST(Period, SplittingCoversTheSpanExactlyOnce) {
  scratch::Zone zone("Europe/Berlin");
  struct Piece {
    time_t period, from, to;
    bool operator==(const Piece& o) const {
      return period == o.period && from == o.from && to == o.to;
    }
  };
  const auto split = [](time_t from, time_t to, PeriodUnit unit) {
    std::vector<Piece> pieces;
    splitAtPeriods(from, to, unit,
                   [&](time_t p, time_t a, time_t b) { pieces.push_back({p, a, b}); });
    return pieces;
  };
  const time_t d28 = localTime(2026, 3, 28);
  const time_t d29 = localTime(2026, 3, 29);
  const time_t d30 = localTime(2026, 3, 30);
  // From 22:00 on the 28th to 01:00 on the 30th: 2 + 23 + 1 hours.
  const time_t from = localTime(2026, 3, 28, 22);
  const time_t to = localTime(2026, 3, 30, 1);
  EXPECT_EQ(split(from, to, PeriodUnit::day),
            (std::vector<Piece>{{d28, from, d29}, {d29, d29, d30}, {d30, d30, to}}));
  EXPECT_EQ(d30 - d29, 23 * 3600);
  // A week boundary (Monday the 30th) and a month boundary.
  EXPECT_EQ(split(from, to, PeriodUnit::week),
            (std::vector<Piece>{{localTime(2026, 3, 23), from, d30}, {d30, d30, to}}));
  const time_t april = localTime(2026, 4, 1);
  EXPECT_EQ(split(april - 60, april + 60, PeriodUnit::month),
            (std::vector<Piece>{{localTime(2026, 3, 1), april - 60, april},
                                {april, april, april + 60}}));
  // Inside one period, and empty: one piece each.
  EXPECT_EQ(split(d29 + 10, d29 + 20, PeriodUnit::day), (std::vector<Piece>{{d29, d29 + 10, d29 + 20}}));
  EXPECT_EQ(split(d29 + 10, d29 + 10, PeriodUnit::day), (std::vector<Piece>{{d29, d29 + 10, d29 + 10}}));
}

TEST(Period, ReadsDatesAndRefusesOtherText) {
  scratch::Zone zone("Europe/Berlin");
  const struct {
    const char* text;
    bool ok;
    time_t when;
    bool dateOnly;
  } cases[] = {
      {"2026-03-29", true, localTime(2026, 3, 29), true},
      {"2026-03-29T14:05", true, localTime(2026, 3, 29, 14, 5), false},
      {"2026-03-29 14:05:07", true, localTime(2026, 3, 29, 14, 5) + 7, false},
      {"2026-10-25T12:00", true, localTime(2026, 10, 25, 12), false},
      {"2026-02-30", false, 0, false},
      {"2026-13-01", false, 0, false},
      {"2026-3-29", false, 0, false},
      {"29.03.2026", false, 0, false},
      {"2026-03-29T25:00", false, 0, false},
      {"2026-03-29T14", false, 0, false},
      {"2026-03-29x", false, 0, false},
      {"2026-03-29T14:05:07Z", false, 0, false},
      {"yesterday", false, 0, false},
      {"", false, 0, false},
  };
  for (const auto& c : cases) {
    time_t when = 0;
    bool dateOnly = false;
    EXPECT_EQ(parseLocalTime(c.text, &when, &dateOnly), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(when, c.when) << c.text;
    EXPECT_EQ(dateOnly, c.dateOnly) << c.text;
  }
  PeriodUnit unit = PeriodUnit::none;
  EXPECT_TRUE(parsePeriodUnit("week", &unit));
  EXPECT_EQ(unit, PeriodUnit::week);
  EXPECT_FALSE(parsePeriodUnit("year", &unit));
  EXPECT_FALSE(parsePeriodUnit("Day", &unit));
}

// Two zones whose abbreviations are the same ("CST") one after the other
// in one process: each time is written with its own zone's offset, with
// and without a clock that remembers offsets for one command.
TEST(Period, TimesFollowAChangeOfZoneWithinTheProcess) {
  const time_t when = 1767225600;  // 2026-01-01 00:00:00 UTC
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "with a clock" : "without");
    {
      scratch::Zone zone("America/Chicago");
      LocalClock clock;
      EXPECT_EQ(isoTime(when, cached ? &clock : nullptr), "2025-12-31T18:00:00-06:00");
    }
    {
      scratch::Zone zone("Asia/Shanghai");
      LocalClock clock;
      EXPECT_EQ(isoTime(when, cached ? &clock : nullptr), "2026-01-01T08:00:00+08:00");
      EXPECT_EQ(readableTime(when + 3600, cached ? &clock : nullptr),
                "2026-01-01 09:00:00 +08:00");
    }
  }
}

// A clock that remembers the last day's date writes what the C library
// says through midnights and both changes of the offset, and when the
// times go back.
TEST(Period, AClockWritesEveryTimeAsTheLibraryDoes) {
  scratch::Zone zone("Europe/Berlin");
  LocalClock clock;
  const time_t start = 1767225600;  // 2026-01-01 00:00:00 UTC
  for (time_t when = start; when < start + 366 * 86400; when += 7 * 3600 + 13 * 60 + 7) {
    ASSERT_EQ(isoTime(when, &clock), isoTime(when)) << when;
    ASSERT_EQ(readableTime(when - 86400, &clock), readableTime(when - 86400)) << when;
  }
}

}  // namespace
