#include "config/command_line.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

Settings scanned(const std::vector<std::string>& words, CommandLine* line = nullptr) {
  Settings settings = defaultSettings("/h", "/w");
  CommandLine result = scanCommandLine(words, settings);
  EXPECT_TRUE(result.ok) << result.error;
  if (line) *line = result;
  return settings;
}

TEST(ScanCommandLine, StoresEverySetting) {
  CommandLine line;
  const Settings s = scanned({"-ip", "a", "-fbip", "b", "-ip6", "c", "-fbip6", "d", "-s",
                              "-iface", "em0", "-pint", "0.50", "-nd", "-nobeep", "-6",
                              "-errfile6", "e6", "-errfile", "e", "-logfile", "l", "-logfile6",
                              "~/l6", "-htmlfile6", "./h6", "-htmlfile", "/x/h", "-interval",
                              "4", "-dinterval", "5.9", "-m"},
                             &line);
  EXPECT_EQ(s.ip, "a");
  EXPECT_EQ(s.fbip, "b");
  EXPECT_EQ(s.ip6, "c");
  EXPECT_EQ(s.fbip6, "d");
  EXPECT_TRUE(s.silent);
  EXPECT_EQ(s.iface, "em0");
  EXPECT_EQ(s.pint, "0.50");
  EXPECT_DOUBLE_EQ(s.pintValue, 0.5);
  EXPECT_FALSE(s.daemonize);
  EXPECT_TRUE(s.nobeep);
  EXPECT_EQ(s.family, 6);
  // The failed-probe names are made absolute later, with the others.
  EXPECT_EQ(s.errfile6, "e6");
  EXPECT_EQ(s.errfile, "e");
  EXPECT_EQ(s.logFile, "/w/l");
  EXPECT_EQ(s.logFile6, "/h/l6");
  EXPECT_EQ(s.htmlFile6, "/w/h6");
  EXPECT_EQ(s.htmlFile, "/x/h");
  EXPECT_EQ(s.interval, 4);
  EXPECT_EQ(s.dinterval, 5);
  EXPECT_TRUE(line.noPager);
  EXPECT_EQ(line.command, Command::none);
}

TEST(ScanCommandLine, AliasesAndLaterWordsWin) {
  const Settings s = scanned({"-nd", "-d", "-6", "-4", "-nosound", "-ip", "a", "-ip", "b",
                              "-pint", "1,5"});
  EXPECT_TRUE(s.daemonize);
  EXPECT_EQ(s.family, 4);
  EXPECT_TRUE(s.nobeep);
  EXPECT_EQ(s.ip, "b");
  EXPECT_EQ(s.pint, "1,5");
  EXPECT_DOUBLE_EQ(s.pintValue, 1.0);
}

TEST(ScanCommandLine, ArgumentIsTheNextWordWhateverItLooksLike) {
  const Settings s = scanned({"-ip", "-nd", "-iface", "-v"});
  EXPECT_EQ(s.ip, "-nd");
  EXPECT_TRUE(s.daemonize);
  EXPECT_EQ(s.iface, "-v");
}

TEST(ScanCommandLine, PicksTheCommand) {
  struct Case {
    std::vector<std::string> words;
    Command expected;
  };
  const Case cases[] = {
      {{}, Command::none},
      {{"-h"}, Command::help},
      {{"--help"}, Command::help},
      {{"-v"}, Command::version},
      {{"--version"}, Command::version},
      {{"-detach"}, Command::detach},
      {{"-reset"}, Command::reset},
      {{"-err"}, Command::showErrors},
      {{"-err6"}, Command::showErrors6},
      {{"-stat"}, Command::status},
      {{"-status"}, Command::status},
      {{"-rotate", "-stat"}, Command::turn},
      {{"-quit", "-turn", "-status"}, Command::quit},
      {{"-status", "-log"}, Command::viewLog},
      {{"-log", "-quit"}, Command::viewLog},
      // Immediate commands act at once: later words are never read.
      {{"-quit", "-reset"}, Command::reset},
      {{"-v", "-bogus"}, Command::version},
      {{"-log", "-h", "-ip"}, Command::help},
  };
  for (const auto& c : cases) {
    CommandLine line;
    scanned(c.words, &line);
    EXPECT_EQ(line.command, c.expected) << ::testing::PrintToString(c.words);
  }
}

TEST(ScanCommandLine, ImmediateCommandSeesOnlyWordsToItsLeft) {
  CommandLine line;
  Settings s = scanned({"-s", "-errfile", "x", "-err", "-errfile", "y", "-nd"}, &line);
  EXPECT_EQ(line.command, Command::showErrors);
  EXPECT_EQ(s.errfile, "x");
  EXPECT_TRUE(s.silent);
  EXPECT_TRUE(s.daemonize);
  s = scanned({"-detach", "-s"}, &line);
  EXPECT_EQ(line.command, Command::detach);
  EXPECT_FALSE(s.silent);
}

TEST(ScanCommandLine, ReportsErrorsWithTheirExactText) {
  const std::string usage = usageText();
  const std::string below =
      " should not be less than or equal to 3 seconds, as the timeout for two ICMP requests\n"
      "is roughly 3 seconds. Setting dinterval to this will result in more than one request "
      "at once.\n";
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {{"-ip"}, "Option -ip requires an argument\n\n" + usage},
      {{"-nd", "-config"}, "Option -config requires an argument\n\n" + usage},
      {{"-sd"}, "Unknown command line argument: -sd\n\n" + usage},
      {{"-S"}, "Unknown command line argument: -S\n\n" + usage},
      {{"-log", "--quit"}, "Unknown command line argument: --quit\n\n" + usage},
      {{"-pint", "1e3"},
       "The value of pint must not contain anything but decimal numbers\nAborting...\n"},
      {{"-interval", "5s"}, "The value of -interval must be of type integer\n"},
      {{"-interval", "3"}, "-interval" + below},
      {{"-interval", "-5"}, "-interval" + below},
      {{"-interval", ""}, "-interval" + below},
      {{"-dinterval", "x1"}, "The value of -dinterval must be of type integer\n"},
      {{"-dinterval", "3.9"}, "-dinterval" + below + "Exiting...\n"},
      {{"-config", "/nonexistent/kelvo.conf"},
       "Could not read /nonexistent/kelvo.conf\nAborting...\n"},
      {{"-config", "absent.conf"}, "Could not read /w/absent.conf\nAborting...\n"},
  };
  for (const auto& c : cases) {
    Settings s = defaultSettings("/h", "/w");
    const CommandLine line = scanCommandLine(c.words, s);
    EXPECT_FALSE(line.ok) << ::testing::PrintToString(c.words);
    EXPECT_EQ(line.error, c.expected) << ::testing::PrintToString(c.words);
  }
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
    ASSERT_TRUE(scanCommandLine(c.words, s).ok);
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
    return scanCommandLine(words, settings_);
  }

  scratch::Dir dir_;
  Settings settings_ = defaultSettings("/h", dir_.path);
};

TEST_F(ConfigOptionTest, ResetsNamesAndTargetsButKeepsTimingAndSwitches) {
  write("k.conf", "ip=f\nlogFile=rel\nhtmlFile6=~/h6\ncmd4dn=down\n");
  Settings& s = settings_;
  s.fbip = "old";
  s.htmlFile = "/old.html";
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
  EXPECT_EQ(s.family, 6);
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
  EXPECT_EQ(line.command, Command::none);
}

TEST(UsageText, IsTheFixedText) {
  EXPECT_EQ(usageText(),
            "usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n"
            " Options are as follows:\n"
            " -h, --help\tWhat you are reading now.\n"
            " -fbip\t\tFallback ip. KELVO verifies a lost connection towards this ip\n"
            " -fbip6\t\tSame as -fbip but for the IPv6 checking\n"
            " -6\t\tOnly check IPv6 connection (override configuration file)\n"
            " -4\t\tOnly check IPv4 connection (override configuration file)\n"
            " -nd\t\tPrevent KELVO from daemonizing\n"
            " -d\t\tForce KELVO to daemonize\n"
            " -detach\tDetaches an interactive (-nd) kelvo process\n"
            " -s\t\tSilent, produces no output what so ever\n"
            " -iface\t\tTells kelvo which device or source address to use\n"
            " -status\tShows the current state of KELVO\n"
            " -log\t\tDisplays the KELVO log \n"
            " -m\t\tThis option together with -log cancels the 'more' behaviour\n"
            " -turn\t\tTurns the log file over. Old one is saved as log.old\n"
            " -config\tLocation of config file (default /usr/local/etc/kelvo.conf)\n"
            " -reset\t\tResets KELVO (kills a running KELVO process)\n"
            " -quit\t\tTerminates a running KELVO process\n"
            " -logfile\tSets to which file KELVO should log (default ~/.kelvo/log)\n"
            " -err\t\tDumps the results for the failing pings for diagnostic purposes\n"
            " -err6\t\tSame as above but for the IPv6 error log (Same as that\n"
            "\t\tof -err by default)\n"
            " -errfile\tSets to which file KELVO should log the output of failed\n"
            " \t\tpings (default ~/.kelvo/errors)\n"
            " -errfile6\tSame as above but for the IPv6 connection\n"
            " -logfile6\tSpecifies which file KELVO should log IPv6 connections to\n"
            " -htmlfile6\tSame as below, but for the IPv6 log\n"
            " -htmlfile\tDecides which file to duplicate the log in HTML format to\n"
            " -pint\t\tSets the ICMP packet sending frequence (default 1 per sec)\n"
            " -interval\tInterval for availability checking (Unit: seconds)\n"
            " -dinterval\tInterval for availability checking when connection is down\n"
            " -nobeep\tNo beep on available connection\n"
            " -v, --version\tDisplay version info\n"
            "\n"
            " See manpage for further information.\n");
}

}  // namespace
