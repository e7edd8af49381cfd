#include "commands/check_command.h"

#include <gtest/gtest.h>

#include "base/time_text.h"

namespace {

CheckClocks wallAt(time_t now) { return {now, 0}; }

FamilyReading reading(Family family, time_t started, int runDownSeconds, int drops = 0,
                      int downSeconds = 0) {
  FamilyReading r;
  r.family = family;
  r.run.started = started;
  r.run.downSeconds = runDownSeconds;
  r.drops = drops;
  r.downSeconds = downSeconds;
  return r;
}

std::string timeWithoutNewline(time_t when) {
  std::string text = timeText(when);
  text.pop_back();
  return text;
}

TEST(DescribeCheck, OkLineWithAvailabilityAndCounters) {
  // 10,000 seconds of run, 2 of them down: 99.98%.
  const CheckReport report = describeCheck(
      {reading(Family::ipv4, 0, 2, 3, 125), reading(Family::ipv6, 0, 0)}, wallAt(10000));
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(report.line,
            "KELVO OK - IPv4 up, IPv6 up | 'availability_ipv4'=99.98%;;;0;100 "
            "'availability_ipv6'=100.00%;;;0;100 'drops_ipv4'=3c;;;0 'down_ipv4'=125s;;;0 "
            "'drops_ipv6'=0c;;;0 'down_ipv6'=0s;;;0\n");
}

TEST(DescribeCheck, CriticalNamesTheDownFamilyAndCountsTheCurrentDrop) {
  FamilyReading down = reading(Family::ipv6, 1000, 10);
  down.run.down = true;
  down.run.downSince = 1900;
  // 1000 seconds of run: 10 from before and 100 of the current drop.
  const CheckReport report = describeCheck({reading(Family::ipv4, 1000, 0), down}, wallAt(2000));
  EXPECT_EQ(report.status, 2);
  EXPECT_EQ(report.line, "KELVO CRITICAL - IPv4 up, IPv6 down since " + timeWithoutNewline(1900) +
                             " | 'availability_ipv4'=100.00%;;;0;100 "
                             "'availability_ipv6'=89.00%;;;0;100 'drops_ipv4'=0c;;;0 "
                             "'down_ipv4'=0s;;;0 'drops_ipv6'=0c;;;0 'down_ipv6'=0s;;;0\n");
}

// The availability is cut, never rounded up to a clean record, and stays
// within 0 and 100 whatever the clock did.
TEST(DescribeCheck, AvailabilityEdges) {
  struct Case {
    time_t started;
    int runDown;
    time_t now;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, 100000, "99.99"},   // 99.999 is not 100.00
      {0, 0, 0, "100.00"},       // no run time yet
      {500, 0, 100, "100.00"},   // the clock went back behind the start
      {0, 50, 10, "0.00"},       // more down than run
      {0, 5, 10, "50.00"},
  };
  for (const Case& c : cases) {
    const std::string line =
        describeCheck({reading(Family::ipv4, c.started, c.runDown)}, wallAt(c.now)).line;
    EXPECT_NE(line.find("'availability_ipv4'=" + std::string(c.expected) + "%;"),
              std::string::npos)
        << line;
  }
}

TEST(DescribeCheck, UnknownWithoutRunFilesOrInstance) {
  const CheckReport none = describeCheck({}, wallAt(0));
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.line, "KELVO UNKNOWN - the running instance has not recorded its state\n");
  EXPECT_EQ(noInstanceReport().status, 3);
  EXPECT_EQ(noInstanceReport().line, "KELVO UNKNOWN - no running instance\n");
}

// A run file with the steady clock's values: the wall-clock times in it
// (stepped by an hour here) change nothing of the availability.
FamilyReading steadyReading(double started, double lastCheck) {
  FamilyReading r = reading(Family::ipv4, 1000, 0);
  r.run.steady = true;
  r.run.startedSteady = started;
  r.run.staleAfter = 40;
  r.run.lastCheck = lastCheck;
  return r;
}

TEST(DescribeCheck, TheSteadyClockMeasuresTheRun) {
  FamilyReading down = steadyReading(500, 595);
  down.run.down = true;
  down.run.downSince = 1000 + 3600;  // after a step of the wall clock
  down.run.downSinceSteady = 590;
  down.run.downSeconds = 5;
  // 100 seconds of run, 5 of a completed outage and 10 of this one.
  const CheckReport report = describeCheck({down}, {1000 - 3600, 600});
  EXPECT_EQ(report.status, 2);
  EXPECT_NE(report.line.find("'availability_ipv4'=85.00%;"), std::string::npos) << report.line;
}

// A monitor that has not ended a check for longer than its run file allows
// hangs, or was stopped: what its files say is no longer known.
TEST(DescribeCheck, AStaleLastCheckIsUnknown) {
  const struct {
    double lastCheck4, lastCheck6, now;
    int status;
    const char* line;
  } cases[] = {
      {950, 960, 1000, 0, nullptr},  // 40 s since the last check of either family
      {900, 965, 1000, 0, nullptr},  // one family's check is the sign of life
      {950, 950, 990.5 + 50, 3, "KELVO UNKNOWN - last check 90 s ago\n"},
      {100, 100, 100000, 3, "KELVO UNKNOWN - last check 99900 s ago\n"},
  };
  for (const auto& c : cases) {
    FamilyReading ipv6 = steadyReading(100, c.lastCheck6);
    ipv6.family = Family::ipv6;
    const CheckReport report =
        describeCheck({steadyReading(100, c.lastCheck4), ipv6}, {1000, c.now});
    EXPECT_EQ(report.status, c.status) << report.line;
    if (c.line) {
      EXPECT_EQ(report.line, c.line);
    }
  }
}

TEST(ReadQualityLimits, TakesRtaAndLossAndRefusesTheRest) {
  const struct {
    const char* warning;
    const char* critical;
    const char* refusal;  // null: taken
  } cases[] = {
      {"100,5%", "500,20%", nullptr},
      {"100.5,5", "", nullptr},
      {"", "0,100%", nullptr},
      {"100", "", "KELVO UNKNOWN - -w 100: not RTA,PL% (a round trip in ms and a loss in percent, "
                  "as 100,5%)\n"},
      {"", "x,5%", "KELVO UNKNOWN - -c x,5%: not RTA,PL% (a round trip in ms and a loss in "
                   "percent, as 100,5%)\n"},
      {"100,101%", "", "KELVO UNKNOWN - -w 100,101%: not RTA,PL% (a round trip in ms and a loss "
                       "in percent, as 100,5%)\n"},
      {"100,5%%", "", "KELVO UNKNOWN - -w 100,5%%: not RTA,PL% (a round trip in ms and a loss in "
                      "percent, as 100,5%)\n"},
      {".5,5%", "", "KELVO UNKNOWN - -w .5,5%: not RTA,PL% (a round trip in ms and a loss in "
                    "percent, as 100,5%)\n"},
      {"100,10%", "50,20%", "KELVO UNKNOWN - -c 50,20% is below -w 100,10%\n"},
      {"100,10%", "500,5%", "KELVO UNKNOWN - -c 500,5% is below -w 100,10%\n"},
  };
  for (const auto& c : cases) {
    CommandArguments arguments;
    arguments.warning = c.warning;
    arguments.critical = c.critical;
    QualityLimits limits;
    std::string refusal;
    EXPECT_EQ(readQualityLimits(arguments, &limits, &refusal), c.refusal == nullptr)
        << c.warning << " " << c.critical;
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
  }
}

FamilyReading withWindow(Family family, long long sent, long long received, double medianMs) {
  FamilyReading r = reading(family, 0, 0);
  r.hasWindow = true;
  r.window = {300, sent, received, received > 0, medianMs, medianMs, medianMs, medianMs};
  return r;
}

// The worse family decides: a loss or a median round trip at or above a
// threshold; a family down is CRITICAL whatever its window says, and one
// without a window yet is judged by its state.
TEST(DescribeCheck, TheLastWindowsAgainstWarningAndCritical) {
  QualityLimits limits;
  CommandArguments arguments;
  arguments.warning = "100,10%";
  arguments.critical = "500,50%";
  std::string refusal;
  ASSERT_TRUE(readQualityLimits(arguments, &limits, &refusal));
  FamilyReading down = withWindow(Family::ipv6, 60, 60, 1);
  down.run.down = true;
  down.run.downSince = 5000;
  FamilyReading none = reading(Family::ipv6, 0, 0);
  const struct {
    std::vector<FamilyReading> readings;
    int status;
    const char* states;
  } cases[] = {
      {{withWindow(Family::ipv4, 60, 60, 99.9), withWindow(Family::ipv6, 60, 55, 1)}, 0,
       "OK - IPv4 up (loss 0.000%, rta 99.900 ms), IPv6 up (loss 8.334%, rta 1.000 ms)"},
      {{withWindow(Family::ipv4, 60, 54, 1), withWindow(Family::ipv6, 60, 60, 100)}, 1,
       "WARNING - IPv4 up (loss 10.000%, rta 1.000 ms), IPv6 up (loss 0.000%, rta 100.000 ms)"},
      {{withWindow(Family::ipv4, 60, 30, 1), withWindow(Family::ipv6, 60, 60, 100)}, 2,
       "CRITICAL - IPv4 up (loss 50.000%, rta 1.000 ms), IPv6 up (loss 0.000%, rta 100.000 ms)"},
      {{withWindow(Family::ipv4, 60, 0, 0)}, 2, "CRITICAL - IPv4 up (loss 100.000%, rta -)"},
      {{withWindow(Family::ipv4, 60, 60, 1), down}, 2,
       "CRITICAL - IPv4 up (loss 0.000%, rta 1.000 ms), IPv6 down since "},
      {{withWindow(Family::ipv4, 60, 60, 600), none}, 2,
       "CRITICAL - IPv4 up (loss 0.000%, rta 600.000 ms), IPv6 up (no window of line quality yet)"},
  };
  for (const auto& c : cases) {
    const CheckReport report = describeCheck(c.readings, wallAt(10000), limits);
    EXPECT_EQ(report.status, c.status) << report.line;
    EXPECT_EQ(report.line.find(std::string("KELVO ") + c.states), 0u) << report.line;
  }
  const CheckReport report =
      describeCheck({withWindow(Family::ipv4, 60, 45, 12.5), none}, wallAt(10000), limits);
  EXPECT_NE(report.line.find("'down_ipv6'=0s;;;0 'rta_ipv4'=12.500ms;100;500;0 "
                             "'pl_ipv4'=25.000%;10;50;0;100 'rta_ipv6'=U;100;500;0 "
                             "'pl_ipv6'=U;10;50;0;100\n"),
            std::string::npos)
      << report.line;
  // Without -w and -c the line is the one it always was.
  EXPECT_EQ(describeCheck({withWindow(Family::ipv4, 60, 0, 0)}, wallAt(10000)).line,
            describeCheck({reading(Family::ipv4, 0, 0)}, wallAt(10000)).line);
}

}  // namespace
