// The records the monitor writes into the logs on each change of state.
#include "store/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;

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

const char kDown[] = "Mon Jan  2 10:00:00 2023\n";
const char kUp[] = "Mon Jan  2 10:01:05 2023\n";

struct Logs {
  scratch::Dir dir;
  Settings settings;
  Logs() {
    settings.logFile = dir / "log";
    settings.logFile6 = dir / "log";
    settings.htmlFile = dir / "log.html";
    settings.htmlFile6 = dir / "log6.html";
    settings.htmlEnabled = true;
  }
};

TEST(LogRecords, IPv4DropInPlainLogAndHtmlCopy) {
  Logs logs;
  writeDownRecord(Family::ipv4, kDown, logs.settings);
  writeUpRecord(Family::ipv4, kUp, 65, 185, 1, logs.settings);
  const std::string down = "IPv4: Connection down: Mon Jan  2 10:00:00 2023\n";
  const std::string up =
      "IPv4: connection up: Mon Jan  2 10:01:05 2023\n"
      "\tDown for: 00:01:05\n"
      "\t\tIPv4 Total: 00:03:05\n"
      "\tIPv4 connection dropped 1 times.\n";
  EXPECT_EQ(readText(logs.settings.logFile), down + up);
  EXPECT_EQ(readText(logs.settings.htmlFile), down + "<br>" + up);
  EXPECT_FALSE(exists(logs.settings.htmlFile6));
}

TEST(LogRecords, IPv6DropHasNoBreakAndTheColonAfterDropped) {
  Logs logs;
  writeDownRecord(Family::ipv6, kDown, logs.settings);
  writeUpRecord(Family::ipv6, kUp, 3725, 100000, 12, logs.settings);
  const std::string expected =
      "IPv6: Connection down: Mon Jan  2 10:00:00 2023\n"
      "IPv6: connection up: Mon Jan  2 10:01:05 2023\n"
      "\tDown for: 01:02:05\n"
      "\t\tIPv6 Total: 27:46:40\n"
      "\tIPv6 connection dropped: 12 times.\n";
  EXPECT_EQ(readText(logs.settings.logFile6), expected);
  EXPECT_EQ(readText(logs.settings.htmlFile6), expected);
  EXPECT_FALSE(exists(logs.settings.htmlFile));
}

TEST(LogRecords, HtmlCopiesFollowTheirOwnConditions) {
  Logs logs;
  // Only the IPv4 down record asks htmlEnabled; the others go to any named
  // HTML copy.
  logs.settings.htmlEnabled = false;
  writeDownRecord(Family::ipv4, kDown, logs.settings);
  EXPECT_FALSE(exists(logs.settings.htmlFile));
  writeUpRecord(Family::ipv4, kUp, 1, 1, 1, logs.settings);
  EXPECT_EQ(readText(logs.settings.htmlFile).rfind("IPv4: connection up: ", 0), 0u);
  writeDownRecord(Family::ipv6, kDown, logs.settings);
  EXPECT_TRUE(exists(logs.settings.htmlFile6));

  // Without an IPv6 HTML name only the plain log is written, and a log that
  // cannot be opened is skipped without a word.
  Logs plain;
  plain.settings.htmlFile6.clear();
  plain.settings.logFile = plain.dir / "no/such/dir";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  writeDownRecord(Family::ipv6, kDown, plain.settings);
  writeUpRecord(Family::ipv6, kUp, 1, 1, 1, plain.settings);
  writeDownRecord(Family::ipv4, kDown, plain.settings);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(scratch::entries(plain.dir.path), (std::vector<std::string>{"log", "log.html"}));
  EXPECT_EQ(readText(plain.settings.htmlFile), "IPv4: Connection down: " + std::string(kDown) +
                                                   "<br>");
}

}  // namespace
