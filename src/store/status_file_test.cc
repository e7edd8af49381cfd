#include "store/status_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

Settings snapshotSettings(const scratch::Dir& dir, FamilyChoice family) {
  Settings s;
  s.statFile = dir / "stat";
  s.of(Family::ipv4).target = "127.0.0.1";
  s.of(Family::ipv6).target = "::1";
  s.interval = 10;
  s.dinterval = 6;
  s.of(Family::ipv4).logFile = "/l4";
  s.of(Family::ipv4).htmlFile = "/h4";
  s.of(Family::ipv6).logFile = "/l6";
  s.of(Family::ipv6).htmlFile = "/h6";
  s.family = family;
  return s;
}

StatusView viewOf(const Settings& s) {
  return statusViewOf(s.statFile, s.families, s.interval, s.dinterval);
}

TEST(WriteStartSnapshot, BlanksTheFamilyNotMonitored) {
  struct Case {
    FamilyChoice family;
    const char* expected;
  } cases[] = {
      {FamilyChoice::both, "UP\nHas not been down\n\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {FamilyChoice::ipv4, "UP\nHas not been down\n\n127.0.0.1\n10\n6\n/l4\n/h4\n\n\n\n"},
      {FamilyChoice::ipv6, "UP\nHas not been down\n\n\n10\n6\n\n\n::1\n/l6\n/h6\n"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const Settings s = snapshotSettings(dir, c.family);
    writeText(s.statFile, "UP\nJUSTSTARTED\nleft over from before\n");
    Failure failure;
    EXPECT_TRUE(writeStartSnapshot(viewOf(s), s.family, &failure));
    EXPECT_EQ(readText(s.statFile), c.expected) << c.expected;
  }
}

TEST(WriteStatusSnapshot, WritesEachKindsLayout) {
  const std::string when = "Mon Jan  2 10:00:00 2023\n";
  struct Case {
    Family family;
    bool down;
    std::string expected;
  } cases[] = {
      {Family::ipv4, true, "DOWN\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {Family::ipv4, false, "UP\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1\n/l6\n/h6\n"},
      {Family::ipv6, true, "IPv6: DOWN\n" + when + "\n127.0.0.1\n10\n6\n/l4\n/h4\n::1"},
      {Family::ipv6, false, "UP\n" + when + "\n::1\n10\n6\n/l6\n/h6"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    // The family choice of the run does not matter to the change snapshots.
    const Settings s = snapshotSettings(dir, FamilyChoice::ipv4);
    writeText(s.statFile, "UP\nHas not been down\n\nold\nold\nold\nold\nold\nold\nold\nold\n"
                          "Daemonized\n");
    Failure failure;
    EXPECT_TRUE(writeStatusSnapshot(viewOf(s), c.family, c.down, when, &failure));
    EXPECT_EQ(readText(s.statFile), c.expected);
    // Nothing is left behind beside the file.
    EXPECT_EQ(scratch::entries(dir.path), std::vector<std::string>{"stat"});
  }
}

TEST(WriteStatusSnapshot, ReportsAFailedReplacementAndKeepsTheOldFile) {
  const char* const old = "UP\nHas not been down\n";
  struct Case {
    Family family;
    bool down;
    std::string line;
  } cases[] = {
      {Family::ipv4, true, "Could not remove %s..."},
      {Family::ipv6, true, "Could not remove %s..."},
      {Family::ipv4, false, "Could not overwrite status file.. "},
      {Family::ipv6, false, "Could not overwrite statFile.. "},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const Settings s = snapshotSettings(dir, FamilyChoice::both);
    writeText(s.statFile, old);
    // Renaming over a directory fails after the content was written.
    Settings intoDirectory = s;
    intoDirectory.statFile = dir / "statdir";
    mkdir(intoDirectory.statFile.c_str(), 0700);
    writeText(intoDirectory.statFile + "/keep", "x");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Failure failure;
    EXPECT_FALSE(writeStatusSnapshot(viewOf(intoDirectory), c.family, c.down, "T\n", &failure));
    reportFailure(failure);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string line = c.line;
    const size_t mark = line.find("%s");
    if (mark != std::string::npos) line.replace(mark, 2, intoDirectory.statFile);
    EXPECT_EQ(out, line + "\n");
    EXPECT_EQ(err.rfind("rename(): ", 0), 0u) << err;
    EXPECT_EQ(readText(s.statFile), old);
    EXPECT_EQ(scratch::entries(dir.path), (std::vector<std::string>{"stat", "statdir"}));
  }
}

TEST(RemoveStatusFile, RemovesTheOldSnapshotOrSaysWhyNot) {
  scratch::Dir dir;
  const std::string path = dir / "stat";
  writeText(path, "UP\n");
  Failure failure;
  EXPECT_TRUE(removeStatusFile(path, &failure));
  EXPECT_FALSE(scratch::exists(path));

  EXPECT_FALSE(removeStatusFile(path, &failure));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  reportFailure(failure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not remove status file\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("remove(): ") + std::strerror(ENOENT) + "\n");
}

const char kStartSnapshot[] =
    "UP\n"
    "Not been down yet\n"
    "\n"
    "127.0.0.1\n"
    "10\n"
    "6\n"
    "/h/.kelvo/log\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "Foreground\n"
    "extra\n";

TEST(LabelledStatus, LabelsEachLineByItsPosition) {
  const struct {
    const char* status;
    const char* expected;
  } cases[] = {
      {kStartSnapshot,
       "Connection is currently: UP\n"
       "Since: Not been down yet\n"
       "Using ip: 127.0.0.1\n"
       "Using interval: 10\n"
       "Using dinterval: 6\n"
       "Logging to: /h/.kelvo/log\n"
       "HTML duplicating to: \n"
       "Using IPv6 ip: \n"
       "Logging IPv6 connection to: \n"
       "IPv6 log duplicated to: \n"},
      // A short snapshot, its last line without a line feed.
      {"DOWN\nMon Jan  1 00:00:00 2024\n\n::1\n3\n2\n/l\n/h\n::1",
       "Connection is currently: DOWN\n"
       "Since: Mon Jan  1 00:00:00 2024\n"
       "Using ip: ::1\n"
       "Using interval: 3\n"
       "Using dinterval: 2\n"
       "Logging to: /l\n"
       "HTML duplicating to: /h\n"
       "Using IPv6 ip: ::1\n"},
      {"", ""},
      {"UP\n", "Connection is currently: UP\n"},
  };
  scratch::Dir dir;
  for (const auto& c : cases) {
    writeText(dir / "stat", c.status);
    EXPECT_EQ(labelledStatus(dir / "stat"), c.expected);
  }
}

}  // namespace
