/*
 * Checks the scan's target rules, the reset done by -config and the usage text against a small
 * table built here. The helpers fill in rows, and scanWords gathers the verdict, the message and
 * the chosen command of one scan into a Scanned, while the changed settings stay with the caller.
 * ConfigOptionTest adds a scratch directory that serves as the start directory, so a file written
 * there can be named by its bare name. Its tests preset settings_ or write files first, then scan,
 * then compare the settings.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

// A table of just the rows these tests need: the scan's rules for targets
// and -config files do not depend on the front end's words. The real table
// is tested with the commands.
Option row(const char* word, OptionKind kind, const char* usage = nullptr) {
  // Value-initialisation makes every pointer null, including the unused alias slots that
  // findOption skips, so a helper sets just the fields its kind reads.
  Option option{};
  option.words[0] = word;
  option.kind = kind;
  option.usage = usage;
  return option;
}

Option target(const char* word, Family family, std::string FamilyConfig::*field) {
  Option option = row(word, OptionKind::target);
  option.text = familyField(family, field);
  return option;
}

// What a scan gave: whether it went through, its refusal, and its result.
struct Scanned {
  bool ok = false;
  std::string error;
  CommandLine line;
  const Option* command = nullptr;
};

Scanned scanWords(const std::vector<std::string>& words, Settings& settings, OptionTable table) {
  Scanned scanned;
  Failure failure;
  scanned.ok = scanCommandLine(words, settings, table, &scanned.line, &failure);
  scanned.error = failure.text;
  scanned.command = scanned.line.command;
  return scanned;
}

Option interval() {
  Option option = row("-interval", OptionKind::interval);
  // readInterval writes through this member pointer, so an interval row cannot leave it null.
  option.number = &Settings::interval;
  return option;
}

Option onlyIPv6() {
  Option option = row("-6", OptionKind::only, " -6\tIPv6 only");
  option.family = FamilyChoice::ipv6;
  return option;
}

// The order matters to the usage test, which expects the -6 item before the -config item. The rows
// hold pointers to string literals, which live for the whole program.
const Option kRows[] = {
    target("-ip", Family::ipv4, &FamilyConfig::target),
    target("-fbip", Family::ipv4, &FamilyConfig::fallback),
    target("-ip6", Family::ipv6, &FamilyConfig::target),
    target("-fbip6", Family::ipv6, &FamilyConfig::fallback),
    onlyIPv6(),
    interval(),
    row("-config", OptionKind::config, " -config\tfile"),
    row("-v", OptionKind::immediate),
};
const OptionTable kTable{kRows, sizeof kRows / sizeof kRows[0]};

TEST(UsageText, ListsTheItemsOfRowsThatHaveOneInTableOrder) {
  // Six of the eight rows have a null usage and must add nothing, not even an empty line.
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
  // Each row gives the words and then the expected IPv4 target and fallback, and IPv6 target and
  // fallback, starting from A, B, C, D. A fallback named alone replaces just itself; naming a
  // target also drops its unnamed fallback and, unless that is named too, the whole other family.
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
    // Fresh settings for each case keep one case's replacements out of the next.
    Settings s = defaultSettings("/h", "/w");
    s.of(Family::ipv4).target = "A";
    s.of(Family::ipv4).fallback = "B";
    s.of(Family::ipv6).target = "C";
    s.of(Family::ipv6).fallback = "D";
    ASSERT_TRUE(scanWords(c.words, s, kTable).ok);
    const std::string where = ::testing::PrintToString(c.words);
    EXPECT_EQ(s.of(Family::ipv4).target, c.ip) << where;
    EXPECT_EQ(s.of(Family::ipv4).fallback, c.fbip) << where;
    EXPECT_EQ(s.of(Family::ipv6).target, c.ip6) << where;
    EXPECT_EQ(s.of(Family::ipv6).fallback, c.fbip6) << where;
  }
}

class ConfigOptionTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    scratch::writeText(dir_ / name, content);
    return dir_ / name;
  }
  Scanned scan(const std::vector<std::string>& words) {
    return scanWords(words, settings_, kTable);
  }

  scratch::Dir dir_;
  // Must be declared after dir_, since members are initialised in declaration order and this
  // initialiser reads dir_.path.
  Settings settings_ = defaultSettings("/h", dir_.path);
};

TEST_F(ConfigOptionTest, ResetsNamesAndTargetsButKeepsTimingAndSwitches) {
  write("k.conf", "ip=f\nlogFile=rel\nhtmlFile6=~/h6\ncmd4dn=down\n");
  // Each preset is a value the file does not set, except the IPv4 logFile. Whatever survives was
  // therefore kept by the reload, and whatever is empty or default was reset by it.
  Settings& s = settings_;
  s.of(Family::ipv4).fallback = "old";
  s.of(Family::ipv4).htmlFile = "/old.html";
  s.metricsFile = "/old.prom";
  s.of(Family::ipv4).upHook = "up";
  s.of(Family::ipv6).downHook = "x";
  s.of(Family::ipv4).logFile = "/old/log";
  s.of(Family::ipv6).logFile = "/old/log6";
  s.of(Family::ipv4).errfile = "/old/errors";
  s.of(Family::ipv6).errfile = "/old/errors6";
  s.iface = "em0";
  s.interval = 7;
  s.pint = "0.5";
  s.nobeep = true;
  // -6 stands to the left of -config to show that a family choice already made outlasts the
  // reload.
  const Scanned line = scan({"-6", "-config", "k.conf"});
  ASSERT_TRUE(line.ok) << line.error;
  EXPECT_EQ(s.of(Family::ipv4).target, "f");
  EXPECT_EQ(s.of(Family::ipv4).fallback, "");
  EXPECT_EQ(s.of(Family::ipv4).htmlFile, "");
  EXPECT_EQ(s.metricsFile, "");
  EXPECT_EQ(s.of(Family::ipv6).htmlFile, "/h/h6");
  EXPECT_EQ(s.of(Family::ipv4).downHook, "down");
  EXPECT_EQ(s.of(Family::ipv4).upHook, "");
  EXPECT_EQ(s.of(Family::ipv6).downHook, "");
  // "rel" is resolved against the start directory. The file names no IPv6 log, so that one returns
  // to the default under the home directory /h.
  EXPECT_EQ(s.of(Family::ipv4).logFile, dir_ / "rel");
  EXPECT_EQ(s.of(Family::ipv6).logFile, "/h/.kelvo/log");
  EXPECT_EQ(s.of(Family::ipv4).errfile, "/h/.kelvo/errors");
  EXPECT_EQ(s.of(Family::ipv6).errfile, "/h/.kelvo/errors");
  EXPECT_EQ(s.iface, "em0");
  EXPECT_EQ(s.interval, 7);
  EXPECT_EQ(s.pint, "0.5");
  EXPECT_TRUE(s.nobeep);
  EXPECT_EQ(s.family, FamilyChoice::ipv6);
}

TEST_F(ConfigOptionTest, WordsToTheRightOverrideTheFile) {
  write("k.conf", "ip=f\nfbip=g\nip6=h\ninterval=1\n");
  // The file sets all three targets first. Then -ip without -fbip drops the fallback "g", and the
  // unnamed IPv6 target "h" goes too. The file's interval of 1 is accepted because its reader has
  // no lower limit, and 9 then replaces it.
  ASSERT_TRUE(scan({"-config", "./k.conf", "-ip", "a", "-interval", "9"}).ok);
  EXPECT_EQ(settings_.of(Family::ipv4).target, "a");
  EXPECT_EQ(settings_.of(Family::ipv4).fallback, "");
  EXPECT_EQ(settings_.of(Family::ipv6).target, "");
  EXPECT_EQ(settings_.interval, 9);
}

TEST_F(ConfigOptionTest, TargetsToTheLeftAreLostButStillMarkedGiven) {
  write("k.conf", "fbip=g\nip6=h\nfbip6=i\n");
  // The reload empties the target "a" and the file gives no new one. The mark from -ip still
  // stands at the end, so the file's fallback "g" and its IPv6 pair are cleared as well, and
  // nothing is left.
  ASSERT_TRUE(scan({"-ip", "a", "-config", "k.conf"}).ok);
  EXPECT_EQ(settings_.of(Family::ipv4).target, "");
  EXPECT_EQ(settings_.of(Family::ipv4).fallback, "");
  EXPECT_EQ(settings_.of(Family::ipv6).target, "");
  EXPECT_EQ(settings_.of(Family::ipv6).fallback, "");
}

TEST_F(ConfigOptionTest, SeveralFilesAreReadInTurn) {
  write("a.conf", "ip=a\ncmd4up=x\n");
  write("b.conf", "ip6=b\n");
  // The second reload clears what a.conf set, hook included, before b.conf is read, so the files
  // do not add up.
  ASSERT_TRUE(scan({"-config", "a.conf", "-config", "b.conf"}).ok);
  EXPECT_EQ(settings_.of(Family::ipv4).target, "");
  EXPECT_EQ(settings_.of(Family::ipv4).upHook, "");
  EXPECT_EQ(settings_.of(Family::ipv6).target, "b");
}

TEST_F(ConfigOptionTest, FileErrorsEndTheScan) {
  const std::string path = write("bad.conf", "ip=a\nbogus\n");
  const Scanned line = scan({"-config", path, "-v"});
  EXPECT_FALSE(line.ok);
  EXPECT_EQ(line.error, "Unknown argument: bogus\n in config file at line 2\n");
  EXPECT_EQ(line.command, nullptr);
}

}  // namespace
