#include "config/settings.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  const char* name;
  const char* expected;
};

TEST(AbsolutePath, ResolvesAgainstStartAndHomeDirectories) {
  const PathCase cases[] = {
      {"log", "/home/a/log"},       {"./log", "/home/a/log"},
      {"~/log", "/home/a/log"},     {"~log", "/home/alog"},
      {"~", "/home/a"},             {"./", "/home/a/"},
      {"../log", "../log"},         {".profile", ".profile"},
      {"/var/log/x", "/var/log/x"}, {"", ""},
      {" x", "/home/a/ x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolutePath(c.name, "/home/a", "/home/a"), c.expected) << c.name;
    EXPECT_EQ(absolutePath(c.expected, "/home/a", "/home/a"), c.expected)
        << "not idempotent for " << c.name;
  }
}

TEST(AbsolutePath, KeepsHomeAndStartDirectoriesApart) {
  EXPECT_EQ(absolutePath("log", "/h", "/s"), "/s/log");
  EXPECT_EQ(absolutePath("./log", "/h", "/s"), "/s/log");
  EXPECT_EQ(absolutePath("~/log", "/h/", "/s"), "/h//log");
}

// A metrics file named in the configuration file is found from where
// kelvo started, like the logs, and an empty name stays empty.
TEST(MakeFileNamesAbsolute, ResolvesTheMetricsFile) {
  Settings s = defaultSettings("/h", "/s");
  s.metricsFile = "node/kelvo.prom";
  makeFileNamesAbsolute(s);
  EXPECT_EQ(s.metricsFile, "/s/node/kelvo.prom");
  s.metricsFile.clear();
  makeFileNamesAbsolute(s);
  EXPECT_EQ(s.metricsFile, "");
}

TEST(DefaultSettings, NamesFilesInsideTheStateDirectory) {
  Settings s = defaultSettings("/home/a", "/w");
  EXPECT_EQ(s.stateDir, "/home/a/.kelvo");
  EXPECT_EQ(s.of(Family::ipv4).logFile, "/home/a/.kelvo/log");
  EXPECT_EQ(s.of(Family::ipv6).logFile, s.of(Family::ipv4).logFile);
  EXPECT_EQ(s.of(Family::ipv4).errfile, "/home/a/.kelvo/errors");
  EXPECT_EQ(s.of(Family::ipv6).errfile, s.of(Family::ipv4).errfile);
  EXPECT_EQ(s.pidFile, "/home/a/.kelvo/kelvo.pid");
  EXPECT_EQ(s.statFile, "/home/a/.kelvo/stat");
  EXPECT_EQ(s.of(Family::ipv4).counterFile, "/home/a/.kelvo/tot");
  EXPECT_EQ(s.of(Family::ipv6).counterFile, "/home/a/.kelvo/tot6");
  EXPECT_TRUE(s.of(Family::ipv4).htmlFile.empty());
  EXPECT_TRUE(s.metricsFile.empty());
  EXPECT_TRUE(s.of(Family::ipv6).htmlFile.empty());
  EXPECT_EQ(s.pint, "1.0");
}

// Validation enables a family only when it has a target; -4 and -6 leave a
// family out on top of that, and neither alone may switch a family on.
TEST(Monitors, NeedsTheFamilyEnabledAndAllowed) {
  struct Case {
    bool ipv4Enabled, ipv6Enabled;
    FamilyChoice family;
    bool ipv4, ipv6;
  };
  const Case cases[] = {
      {true, true, FamilyChoice::both, true, true},
      {true, true, FamilyChoice::ipv4, true, false},
      {true, true, FamilyChoice::ipv6, false, true},
      {true, false, FamilyChoice::ipv6, false, false},
      {false, true, FamilyChoice::both, false, true},
  };
  for (const Case& c : cases) {
    Settings s;
    s.of(Family::ipv4).enabled = c.ipv4Enabled;
    s.of(Family::ipv6).enabled = c.ipv6Enabled;
    s.family = c.family;
    EXPECT_EQ(monitors(s, Family::ipv4), c.ipv4) << static_cast<int>(c.family);
    EXPECT_EQ(monitors(s, Family::ipv6), c.ipv6) << static_cast<int>(c.family);
  }
}

}  // namespace
