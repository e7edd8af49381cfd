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

TEST(DefaultSettings, NamesFilesInsideTheStateDirectory) {
  Settings s = defaultSettings("/home/a", "/w");
  EXPECT_EQ(s.stateDir, "/home/a/.kelvo");
  EXPECT_EQ(s.logFile, "/home/a/.kelvo/log");
  EXPECT_EQ(s.logFile6, s.logFile);
  EXPECT_EQ(s.errfile, "/home/a/.kelvo/errors");
  EXPECT_EQ(s.errfile6, s.errfile);
  EXPECT_EQ(s.pidFile, "/home/a/.kelvo/kelvo.pid");
  EXPECT_EQ(s.statFile, "/home/a/.kelvo/stat");
  EXPECT_EQ(s.totFile, "/home/a/.kelvo/tot");
  EXPECT_EQ(s.tot6File, "/home/a/.kelvo/tot6");
  EXPECT_TRUE(s.htmlFile.empty());
  EXPECT_TRUE(s.htmlFile6.empty());
  EXPECT_EQ(s.pint, "1.0");
}

}  // namespace
