// The records the monitor writes into the logs on each change of state.
#include "store/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;

// Above an hour the hours field grows instead of rolling over into days: 90061 is 25 * 3600 + 61,
// so 25:01:01, and 360000 gives three digits of hours. Negative values are not split at all: -75
// stays whole in the seconds field.
TEST(FormatDuration, SplitsHoursMinutesAndSeconds) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {5, "00:00:05"},         {59, "00:00:59"},
      {60, "00:01:00"},      {65, "00:01:05"},        {3599, "00:59:59"},
      {3600, "01:00:00"},    {90061, "25:01:01"},     {360000, "100:00:00"},
      {-5, "00:00:-5"},      {-75, "00:00:-75"},      {-3600, "00:00:-3600"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

// Both times end in their own line feed, as the writers expect, so the expected records below add
// none after them.
const char kDown[] = "Mon Jan  2 10:00:00 2023\n";
const char kUp[] = "Mon Jan  2 10:01:05 2023\n";

// Both families share the plain log but have separate HTML copies, so the presence of an HTML file
// tells which family wrote.
struct Logs {
  scratch::Dir dir;
  Settings settings;
  Backlog backlog;
  Logs() {
    settings.of(Family::ipv4).logFile = dir / "log";
    settings.of(Family::ipv6).logFile = dir / "log";
    settings.of(Family::ipv4).htmlFile = dir / "log.html";
    settings.of(Family::ipv6).htmlFile = dir / "log6.html";
  }
  // The result is dropped here and in up(): the tests judge a record by what the files hold
  // afterwards.
  void down(Family family) { writeDownRecord(backlog, settings.of(family), kDown); }
  void up(Family family, int downTime, int total, int drops) {
    writeUpRecord(backlog, settings.of(family), kUp, downTime, total, drops);
  }
};

TEST(LogRecords, IPv4DropInPlainLogAndHtmlCopy) {
  Logs logs;
  logs.down(Family::ipv4);
  // 65 seconds become 00:01:05 and the total of 185 becomes 00:03:05.
  logs.up(Family::ipv4, 65, 185, 1);
  const std::string down = "IPv4: Connection down: Mon Jan  2 10:00:00 2023\n";
  const std::string up =
      "IPv4: connection up: Mon Jan  2 10:01:05 2023\n"
      "\tDown for: 00:01:05\n"
      "\t\tIPv4 Total: 00:03:05\n"
      "\tIPv4 connection dropped 1 times.\n";
  EXPECT_EQ(readText(logs.settings.of(Family::ipv4).logFile), down + up);
  EXPECT_EQ(readText(logs.settings.of(Family::ipv4).htmlFile), down + "<br>" + up);
  EXPECT_FALSE(exists(logs.settings.of(Family::ipv6).htmlFile));
}

TEST(LogRecords, IPv6DropHasNoBreakAndTheColonAfterDropped) {
  Logs logs;
  logs.down(Family::ipv6);
  // 3725 is 1 h 2 min 5 s; 100000 is 27 h 46 min 40 s, a total past one day.
  logs.up(Family::ipv6, 3725, 100000, 12);
  const std::string expected =
      "IPv6: Connection down: Mon Jan  2 10:00:00 2023\n"
      "IPv6: connection up: Mon Jan  2 10:01:05 2023\n"
      "\tDown for: 01:02:05\n"
      "\t\tIPv6 Total: 27:46:40\n"
      "\tIPv6 connection dropped: 12 times.\n";
  EXPECT_EQ(readText(logs.settings.of(Family::ipv6).logFile), expected);
  EXPECT_EQ(readText(logs.settings.of(Family::ipv6).htmlFile), expected);
  EXPECT_FALSE(exists(logs.settings.of(Family::ipv4).htmlFile));
}

TEST(LogRecords, HtmlCopiesFollowTheirOwnConditions) {
  // Each HTML copy follows its own name: without an IPv4 one, only the
  // IPv6 copy is written.
  Logs logs;
  logs.settings.of(Family::ipv4).htmlFile.clear();
  logs.down(Family::ipv4);
  logs.up(Family::ipv4, 1, 1, 1);
  logs.down(Family::ipv6);
  // Comparing the whole directory listing also catches a file that should not have been created.
  EXPECT_EQ(scratch::entries(logs.dir.path), (std::vector<std::string>{"log", "log6.html"}));

  // Without an IPv6 HTML name only the plain log is written, and a log that
  // cannot be opened is skipped without a word.
  Logs plain;
  plain.settings.of(Family::ipv6).htmlFile.clear();
  // The parent directories do not exist, so opening this log fails, while the HTML copy beside it
  // can still be written.
  plain.settings.of(Family::ipv4).logFile = plain.dir / "no/such/dir";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  plain.down(Family::ipv6);
  plain.up(Family::ipv6, 1, 1, 1);
  plain.down(Family::ipv4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scratch::entries(plain.dir.path), (std::vector<std::string>{"log", "log.html"}));
  // The break belongs to the down record itself: it is there although no up record followed.
  EXPECT_EQ(readText(plain.settings.of(Family::ipv4).htmlFile), "IPv4: Connection down: " + std::string(kDown) +
                                                   "<br>");
}

}  // namespace
