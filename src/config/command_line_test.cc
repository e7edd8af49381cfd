#include "config/command_line.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

// A table of just the rows these tests need: the scan's rules for targets
// and -config files do not depend on the front end's words. The real table
// is tested with the commands.
Option row(const char* word, OptionKind kind, const char* usage = nullptr) {
  Option option{};
  option.words[0] = word;
  option.kind = kind;
  option.usage = usage;
  return option;
}

Option target(const char* word, std::string Settings::*field) {
  Option option = row(word, OptionKind::target);
  option.text = field;
  return option;
}

Option interval() {
  Option option = row("-interval", OptionKind::interval);
  option.number = &Settings::interval;
  return option;
}

Option onlyIPv6() {
  Option option = row("-6", OptionKind::only, " -6\tIPv6 only");
  option.family = FamilyChoice::ipv6;
  return option;
}

const Option kRows[] = {
    target("-ip", &Settings::ip),
    target("-fbip", &Settings::fbip),
    target("-ip6", &Settings::ip6),
    target("-fbip6", &Settings::fbip6),
    onlyIPv6(),
    interval(),
    row("-config", OptionKind::config, " -config\tfile"),
    row("-v", OptionKind::immediate),
};
const OptionTable kTable{kRows, sizeof kRows / sizeof kRows[0]};

TEST(UsageText, ListsTheItemsOfRowsThatHaveOneInTableOrder) {
  EXPECT_EQ(usageText(kTable),
            "usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n"
            " Options are as follows:\n"
            " -6\tIPv6 only\n"
            " -config\tfile\n"
            "\n"
            " See manpage for further information.\n");
}

TEST(ScanCommandLine, CommandLineTargetsReplaceTheConfiguredOnes) {
  struct Case {
    std::vector<std::string> words;
    const char *ip, *fbip, *ip6, *fbip6;
  };
  const Case cases[] = {
      {{}, "A", "B", "C", "D"},
      {{"-fbip", "x"}, "A", "x", "C", "D"},
      {{"-ip", "a"}, "a", "", "", ""},
      {{"-ip", "a", "-fbip", "b"}, "a", "b", "", ""},
      {{"-ip6", "c"}, "", "", "c", ""},
      {{"-ip6", "c", "-fbip6", "d"}, "", "", "c", "d"},
      {{"-ip", "a", "-ip6", "c"}, "a", "", "c", ""},
  };
  for (const auto& c : cases) {
    Settings s = defaultSettings("/h", "/w");
    s.ip = "A";
    s.fbip = "B";
    s.ip6 = "C";
    s.fbip6 = "D";
    ASSERT_TRUE(scanCommandLine(c.words, s, kTable).ok);
    const std::string where = ::testing::PrintToString(c.words);
    EXPECT_EQ(s.ip, c.ip) << where;
    EXPECT_EQ(s.fbip, c.fbip) << where;
    EXPECT_EQ(s.ip6, c.ip6) << where;
    EXPECT_EQ(s.fbip6, c.fbip6) << where;
  }
}

class ConfigOptionTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    scratch::writeText(dir_ / name, content);
    return dir_ / name;
  }
  CommandLine scan(const std::vector<std::string>& words) {
    return scanCommandLine(words, settings_, kTable);
  }

  scratch::Dir dir_;
  Settings settings_ = defaultSettings("/h", dir_.path);
};

TEST_F(ConfigOptionTest, ResetsNamesAndTargetsButKeepsTimingAndSwitches) {
  write("k.conf", "ip=f\nlogFile=rel\nhtmlFile6=~/h6\ncmd4dn=down\n");
  Settings& s = settings_;
  s.fbip = "old";
  s.htmlFile = "/old.html";
  s.metricsFile = "/old.prom";
  s.cmd4up = "up";
  s.cmd6dn = "x";
  s.logFile = "/old/log";
  s.logFile6 = "/old/log6";
  s.errfile = "/old/errors";
  s.errfile6 = "/old/errors6";
  s.iface = "em0";
  s.interval = 7;
  s.pint = "0.5";
  s.nobeep = true;
  const CommandLine line = scan({"-6", "-config", "k.conf"});
  ASSERT_TRUE(line.ok) << line.error;
  EXPECT_EQ(s.ip, "f");
  EXPECT_EQ(s.fbip, "");
  EXPECT_EQ(s.htmlFile, "");
  EXPECT_EQ(s.metricsFile, "");
  EXPECT_EQ(s.htmlFile6, "/h/h6");
  EXPECT_EQ(s.cmd4dn, "down");
  EXPECT_EQ(s.cmd4up, "");
  EXPECT_EQ(s.cmd6dn, "");
  EXPECT_EQ(s.logFile, dir_ / "rel");
  EXPECT_EQ(s.logFile6, "/h/.kelvo/log");
  EXPECT_EQ(s.errfile, "/h/.kelvo/errors");
  EXPECT_EQ(s.errfile6, "/h/.kelvo/errors");
  EXPECT_EQ(s.iface, "em0");
  EXPECT_EQ(s.interval, 7);
  EXPECT_EQ(s.pint, "0.5");
  EXPECT_TRUE(s.nobeep);
  EXPECT_EQ(s.family, FamilyChoice::ipv6);
}

TEST_F(ConfigOptionTest, WordsToTheRightOverrideTheFile) {
  write("k.conf", "ip=f\nfbip=g\nip6=h\ninterval=1\n");
  ASSERT_TRUE(scan({"-config", "./k.conf", "-ip", "a", "-interval", "9"}).ok);
  EXPECT_EQ(settings_.ip, "a");
  EXPECT_EQ(settings_.fbip, "");
  EXPECT_EQ(settings_.ip6, "");
  EXPECT_EQ(settings_.interval, 9);
}

TEST_F(ConfigOptionTest, TargetsToTheLeftAreLostButStillMarkedGiven) {
  write("k.conf", "fbip=g\nip6=h\nfbip6=i\n");
  ASSERT_TRUE(scan({"-ip", "a", "-config", "k.conf"}).ok);
  EXPECT_EQ(settings_.ip, "");
  EXPECT_EQ(settings_.fbip, "");
  EXPECT_EQ(settings_.ip6, "");
  EXPECT_EQ(settings_.fbip6, "");
}

TEST_F(ConfigOptionTest, SeveralFilesAreReadInTurn) {
  write("a.conf", "ip=a\ncmd4up=x\n");
  write("b.conf", "ip6=b\n");
  ASSERT_TRUE(scan({"-config", "a.conf", "-config", "b.conf"}).ok);
  EXPECT_EQ(settings_.ip, "");
  EXPECT_EQ(settings_.cmd4up, "");
  EXPECT_EQ(settings_.ip6, "b");
}

TEST_F(ConfigOptionTest, FileErrorsEndTheScan) {
  const std::string path = write("bad.conf", "ip=a\nbogus\n");
  const CommandLine line = scan({"-config", path, "-v"});
  EXPECT_FALSE(line.ok);
  EXPECT_EQ(line.error, "Unknown argument: bogus\n in config file at line 2\n");
  EXPECT_EQ(line.command, nullptr);
}

}  // namespace
