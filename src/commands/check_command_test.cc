#include "commands/check_command.h"

#include <gtest/gtest.h>

#include "base/time_text.h"

namespace {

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
      {reading(Family::ipv4, 0, 2, 3, 125), reading(Family::ipv6, 0, 0)}, 10000);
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
  const CheckReport report = describeCheck({reading(Family::ipv4, 1000, 0), down}, 2000);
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
        describeCheck({reading(Family::ipv4, c.started, c.runDown)}, c.now).line;
    EXPECT_NE(line.find("'availability_ipv4'=" + std::string(c.expected) + "%;"),
              std::string::npos)
        << line;
  }
}

TEST(DescribeCheck, UnknownWithoutRunFilesOrInstance) {
  const CheckReport none = describeCheck({}, 0);
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.line, "KELVO UNKNOWN - the running instance has not recorded its state\n");
  EXPECT_EQ(noInstanceReport().status, 3);
  EXPECT_EQ(noInstanceReport().line, "KELVO UNKNOWN - no running instance\n");
}

}  // namespace
