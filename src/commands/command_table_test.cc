/*
 * Runs the real option table through the scanner and compares the outcome with what a user would
 * see: stored settings, the picked command, refusals, help text and the output of handlers. The
 * scan tests share scanned(), which starts from default settings with fixed directories and
 * expects the words to be accepted. The manual page is read from the source tree and matched with
 * the table in both directions. The -status tests look up the row and call its handler on files in
 * a scratch directory.
 */
#include "commands/command_table.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

// These scans go through the real table, since its words, aliases and
// texts are what a user types and reads.
Settings scanned(const std::vector<std::string>& words, CommandLine* line = nullptr) {
  // "/h" is the home directory and "/w" the one kelvo started in, so expected paths are fixed:
  // "~/l6" becomes "/h/l6" and "l" becomes "/w/l".
  Settings settings = defaultSettings("/h", "/w");
  CommandLine result;
  Failure failure;
  // An EXPECT, not an ASSERT, as the function has a value to return: a refused scan marks the test
  // as failed, and the test goes on with the settings as far as they got.
  EXPECT_TRUE(scanCommandLine(words, settings, optionTable(), &result, &failure)) << failure.text;
  // The command in the copy still points to a row of the static table, so it stays valid after
  // this function returns.
  if (line) *line = result;
  return settings;
}

// Nearly every text value differs from the others, so a row that writes to the wrong field or
// family shows up as a wrong letter.
TEST(ScanCommandLine, StoresEverySetting) {
  CommandLine line;
  const Settings s = scanned({"-ip", "a", "-fbip", "b", "-ip6", "c", "-fbip6", "d", "-s",
                              "-iface", "em0", "-pint", "0.50", "-nd", "-nobeep", "-6",
                              "-errfile6", "e6", "-errfile", "e", "-logfile", "l", "-logfile6",
                              "~/l6", "-htmlfile6", "./h6", "-htmlfile", "/x/h", "-interval",
                              "4", "-dinterval", "5.9", "-m", "-q", "-metricsfile", "m.prom"},
                             &line);
  EXPECT_EQ(s.of(Family::ipv4).target, "a");
  EXPECT_EQ(s.of(Family::ipv4).fallback, "b");
  EXPECT_EQ(s.of(Family::ipv6).target, "c");
  EXPECT_EQ(s.of(Family::ipv6).fallback, "d");
  EXPECT_TRUE(s.silent);
  EXPECT_EQ(s.iface, "em0");
  EXPECT_EQ(s.pint, "0.50");
  // pint is kept as the text that was typed, and pintValue turns it into a number on demand.
  EXPECT_DOUBLE_EQ(pintValue(s), 0.5);
  EXPECT_FALSE(s.daemonize);
  EXPECT_TRUE(s.nobeep);
  EXPECT_TRUE(s.quiet);
  EXPECT_EQ(s.family, FamilyChoice::ipv6);
  // The failed-probe names are made absolute later, with the others.
  EXPECT_EQ(s.of(Family::ipv6).errfile, "e6");
  EXPECT_EQ(s.of(Family::ipv4).errfile, "e");
  // Path options are made absolute during the scan: a bare name and "./h6" go under "/w", "~/"
  // under "/h", and "/x/h" stays as it is.
  EXPECT_EQ(s.of(Family::ipv4).logFile, "/w/l");
  EXPECT_EQ(s.of(Family::ipv6).logFile, "/h/l6");
  EXPECT_EQ(s.of(Family::ipv6).htmlFile, "/w/h6");
  EXPECT_EQ(s.of(Family::ipv4).htmlFile, "/x/h");
  EXPECT_EQ(s.metricsFile, "/w/m.prom");
  EXPECT_EQ(s.interval, 4);
  // "5.9" is cut to 5, not rounded to 6.
  EXPECT_EQ(s.dinterval, 5);
  EXPECT_TRUE(line.noPager);
  // None of these words is a command. A null command stands for an ordinary run.
  EXPECT_EQ(line.command, nullptr);
}

// Each pair here writes the same setting twice, and the second word must win. -nosound stands
// alone to show that the alias sets what -nobeep sets.
TEST(ScanCommandLine, AliasesAndLaterWordsWin) {
  const Settings s = scanned({"-nd", "-d", "-6", "-4", "-nosound", "-ip", "a", "-ip", "b",
                              "-pint", "1,5"});
  EXPECT_TRUE(s.daemonize);
  EXPECT_EQ(s.family, FamilyChoice::ipv4);
  EXPECT_TRUE(s.nobeep);
  EXPECT_EQ(s.of(Family::ipv4).target, "b");
  EXPECT_EQ(s.pint, "1,5");
  // The comma is accepted and the text kept, but the number ends at it, so "1,5" counts as 1.0 and
  // not as 1.5.
  EXPECT_DOUBLE_EQ(pintValue(s), 1.0);
}

// -nd is taken as the address to check, so daemonize keeps its default of true. In the same way -v
// becomes the interface and prints no version.
TEST(ScanCommandLine, ArgumentIsTheNextWordWhateverItLooksLike) {
  const Settings s = scanned({"-ip", "-nd", "-iface", "-v"});
  EXPECT_EQ(s.of(Family::ipv4).target, "-nd");
  EXPECT_TRUE(s.daemonize);
  EXPECT_EQ(s.iface, "-v");
}

TEST(ScanCommandLine, PicksTheCommand) {
  struct Case {
    std::vector<std::string> words;
    const char* expected;  // the chosen row's first word, or null for a run
  };
  // Deferred commands are settled by rank, not by position: "-quit -turn -status" has the ranks 2,
  // 3 and 4 and gives -quit, while "-log -quit" gives -log with rank 1. An alias is reported by
  // the first word of its row, so "-rotate" is expected as "-turn".
  const Case cases[] = {
      {{}, nullptr},
      {{"-h"}, "-h"},
      {{"--help"}, "-h"},
      {{"-v"}, "-v"},
      {{"--version"}, "-v"},
      {{"-detach"}, "-detach"},
      {{"-reset"}, "-reset"},
      {{"-err"}, "-err"},
      {{"-err6"}, "-err6"},
      {{"-stat"}, "-status"},
      {{"-status"}, "-status"},
      {{"-rotate", "-stat"}, "-turn"},
      {{"-quit", "-turn", "-status"}, "-quit"},
      {{"-status", "-log"}, "-log"},
      {{"-log", "-quit"}, "-log"},
      {{"-check"}, "-check"},
      {{"-check", "-status"}, "-status"},
      // Immediate commands act at once: later words are never read.
      {{"-quit", "-reset"}, "-reset"},
      {{"-v", "-bogus"}, "-v"},
      {{"-log", "-h", "-ip"}, "-h"},
      // An option's argument is no command, whatever it looks like.
      {{"-logfile", "-reset"}, nullptr},
      {{"-ip", "-quit", "-s"}, nullptr},
  };
  for (const auto& c : cases) {
    CommandLine line;
    scanned(c.words, &line);
    // Names the words of the case in each message, since the loop's line number is the same for
    // every one.
    const std::string where = ::testing::PrintToString(c.words);
    // What must be known before the scan runs agrees with the scan.
    EXPECT_EQ(requestedCommand(c.words, optionTable()), line.command) << where;
    // With no command expected there is no row to look into, so the checks below are skipped.
    if (!c.expected) {
      EXPECT_EQ(line.command, nullptr) << where;
      continue;
    }
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(line.command, nullptr) << where;
    EXPECT_STREQ(line.command->words[0], c.expected) << where;
  }
}

// Whether a -reset is asked for is known before the state directory is
// prepared; words the scan would refuse first ask for nothing.
TEST(AsksForReset, OnlyWhenTheScanWouldRunIt) {
  EXPECT_TRUE(asksForReset({"-reset"}));
  // -quit is deferred and only waits for the end of the line, so the scan still reaches -reset,
  // which acts at once.
  EXPECT_TRUE(asksForReset({"-s", "-quit", "-reset"}));
  EXPECT_TRUE(asksForReset({"-reset", "-quit"}));
  EXPECT_FALSE(asksForReset({"-logfile", "-reset"}));
  EXPECT_FALSE(asksForReset({"-bogus", "-reset"}));
  // -v is immediate too and comes first, so -reset is never read.
  EXPECT_FALSE(asksForReset({"-v", "-reset"}));
  EXPECT_FALSE(asksForReset({}));
}

// main carries out whatever row the scan picked by its handler: the rows
// of help and version print their texts and end with status 0.
TEST(ScanCommandLine, PickedRowsCarryOutTheirCommand) {
  // The case with -s shows that a silent run still prints the version when it is asked for.
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"--help"}, usageText(optionTable())},
      {{"-h"}, usageText(optionTable())},
      {{"-v"}, std::string(kVersionText) + "\n"},
      {{"-s", "--version"}, std::string(kVersionText) + "\n"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    Settings settings = scanned(c.words, &line);
    ASSERT_NE(line.command, nullptr);
    // Capturing starts after the scan, so the text holds only what the handler prints.
    testing::internal::CaptureStdout();
    const Exit exit = line.command->handler(settings, line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // Both members are checked because these handlers end with a plain "return {}", whose defaults
    // must mean success without a signal.
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.signal, 0);
  }
}

TEST(ScanCommandLine, ImmediateCommandSeesOnlyWordsToItsLeft) {
  CommandLine line;
  // The scan ends at -err. The second -errfile and -nd are never read, so errfile stays "x" and
  // daemonize stays true, while -s on the left has taken effect.
  Settings s = scanned({"-s", "-errfile", "x", "-err", "-errfile", "y", "-nd"}, &line);
  ASSERT_NE(line.command, nullptr);
  EXPECT_STREQ(line.command->words[0], "-err");
  EXPECT_EQ(s.of(Family::ipv4).errfile, "x");
  EXPECT_TRUE(s.silent);
  EXPECT_TRUE(s.daemonize);
  // With the order turned round -s comes too late, so silent stays false. Reusing line is fine, as
  // scanned() replaces it as a whole.
  s = scanned({"-detach", "-s"}, &line);
  ASSERT_NE(line.command, nullptr);
  EXPECT_STREQ(line.command->words[0], "-detach");
  EXPECT_FALSE(s.silent);
}

// Unknown words and missing arguments are followed by the whole usage text, while a bad value gets
// only its own message.
TEST(ScanCommandLine, ReportsErrorsWithTheirExactText) {
  const std::string usage = usageText(optionTable());
  // Starts with a space because the option's name is put in front. The sentence speaks of
  // dinterval for -interval as well, and the test holds it to that.
  const std::string below =
      " should not be less than or equal to 3 seconds, as the timeout for two ICMP requests\n"
      "is roughly 3 seconds. Setting dinterval to this will result in more than one request "
      "at once.\n";
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  // "-sd" shows that single letters cannot be joined, "-S" that case counts, and "--quit" that a
  // second dash is not forgiven. For intervals, "5s" is no number, but "-5" and the empty word
  // pass as numbers and fail the limit. "3.9" is cut to 3 first and so fails it too. A relative
  // -config name appears in the message with "/w" in front.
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
    // New settings for each case, so that what a scan stored before it was refused cannot reach
    // the next one.
    Settings s = defaultSettings("/h", "/w");
    CommandLine line;
    Failure failure;
    EXPECT_FALSE(scanCommandLine(c.words, s, optionTable(), &line, &failure))
        << ::testing::PrintToString(c.words);
    EXPECT_EQ(failure.text, c.expected) << ::testing::PrintToString(c.words);
  }
}

// Written out in full instead of being built from the rows, so that a changed word, tab or row
// order fails here. The -config line expects /usr/local/etc, so the test holds only for a build
// with that directory. -ip and -ip6 have no usage item and appear only in the first line.
TEST(UsageText, IsTheFixedText) {
  EXPECT_EQ(usageText(optionTable()),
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
            " -qualitywindow\tSeconds of each line-quality record in the history (default 300)\n"
            " -pwait\t\tSeconds to wait for each reply (default: ping's own wait)\n"
            " -q\t\tQuiet: print only the start, changes of state and the end\n"
            " -check\tState of KELVO for monitoring systems (exit 0, 2 or 3)\n"
            " -metricsfile\tWrites the state for Prometheus to this file after every check\n"
            " -report\tPrints availability and outages from ~/.kelvo/history\n"
            " -export\tWrites to standard output: csv|json|quality-csv|quality-json\n"
            " -since\t\tWith -report, -export: from this local date (YYYY-MM-DD[THH:MM])\n"
            " -until\t\tWith -report, -export: up to this date (a date: to its end)\n"
            " -by\t\tWith -report: one row per day, week or month\n"
            " -html\t\tWith -report: writes the report as a page to this file\n"
            " -w\t\tWith -check: WARNING from this round trip and loss: RTA,PL% (ms,%)\n"
            " -c\t\tWith -check: CRITICAL from this round trip and loss: RTA,PL%\n"
            " -gateway\tIPv4 gateway that tells a drop's cause: auto, none or an ip\n"
            " -gateway6\tSame as -gateway but for IPv6\n"
            " -sla\t\tWith -report: the availability a contract promises per month (99.9)\n"
            "\n"
            " See manpage for further information.\n");
}

// The items of the manual page's two lists of command-line words, OPTIONS
// and COMMANDS: each item with the words it names after Fl, "-" prefixed
// as the page renders them (".It Fl h , Fl -help" names -h and --help).
struct ManItem {
  std::string line;
  std::vector<std::string> words;
};

// Reads the page line by line and keeps track of two things: whether the current section is one of
// the two wanted, and how deep the line is in nested lists. An item line counts only when both
// fit.
std::vector<ManItem> commandLineItems(const std::string& page) {
  std::vector<ManItem> items;
  std::istringstream in(page);
  bool inSection = false;
  // Only depth 1 holds options. A list inside an option's description, such as one of its possible
  // values, is at depth 2 and is passed over.
  int depth = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".Sh ", 0) == 0) {
      // Each section heading decides anew, so the section after the wanted ones switches
      // collecting off. Setting depth back keeps an unclosed list from shifting the count in the
      // next section.
      inSection = line == ".Sh OPTIONS" || line == ".Sh COMMANDS";
      depth = 0;
    } else if (line.rfind(".Bl ", 0) == 0) {
      ++depth;
    } else if (line == ".El") {
      --depth;
    } else if (inSection && depth == 1 && line.rfind(".It ", 0) == 0) {
      // The item is kept even if no word follows, with its line for the message, so that the test
      // can report it instead of losing it.
      ManItem item{line, {}};
      std::istringstream tokens(line.substr(4));
      // For "Fl h , Fl -help" the loop meets Fl and reads on to "h", giving "-h", passes the
      // comma, then meets Fl again and reads "-help", giving "--help". An Fl at the end of the
      // line adds nothing.
      for (std::string token; tokens >> token;)
        if (token == "Fl" && tokens >> token) item.words.push_back("-" + token);
      items.push_back(item);
    }
  }
  return items;
}

// Checks both directions: each word on the page must belong to a row, and each word of a row must
// be on the page exactly once.
TEST(ManPage, ListsEveryRowOfTheOptionTableAndNothingElse) {
  const std::string page = scratch::readText(KELVO_SOURCE_DIR "/src/kelvo.1");
  // Stops here if the page has no such section, as otherwise every row would be reported as
  // missing.
  ASSERT_NE(page.find(".Sh OPTIONS"), std::string::npos);
  const std::vector<ManItem> items = commandLineItems(page);

  const OptionTable table = optionTable();
  // Maps each word, aliases included, to the index of its row, so that two words can be tested for
  // belonging together. Rows without a usage item are in it too, so the page must also list -ip
  // and -ip6.
  std::map<std::string, size_t> rowOf;
  for (size_t i = 0; i < table.count; ++i)
    for (const char* word : table.rows[i].words)
      if (word) rowOf[word] = i;

  std::set<std::string> listed;
  for (const ManItem& item : items) {
    EXPECT_FALSE(item.words.empty()) << item.line;
    for (const std::string& word : item.words) {
      // insert() reports false in second for a word that is already in the set, which is how a
      // word listed twice is found, even across the two sections.
      EXPECT_TRUE(listed.insert(word).second) << word << " is listed twice";
      const auto row = rowOf.find(word);
      if (row == rowOf.end()) {
        ADD_FAILURE() << item.line << ": " << word << " is no row of the option table";
        continue;
      }
      // Aliases share an item, so the words of an item are one row's.
      const auto first = rowOf.find(item.words[0]);
      // If the item's first word is unknown it has had its own failure already, and there is no
      // row to compare with.
      if (first != rowOf.end()) {
        EXPECT_EQ(row->second, first->second) << item.line << ": " << word;
      }
    }
  }
  // The other direction: a row added to the table without an item on the page fails here, by name.
  for (const auto& entry : rowOf)
    EXPECT_EQ(listed.count(entry.first), 1u)
        << entry.first << " is missing from the manual page's lists";
}

// The -status command as the option table carries it out.

using scratch::writeText;

// Points the settings at a pid file and a status file in a scratch directory and writes neither,
// so each test creates just the files its case needs. LOGNAME is put back afterwards, because the
// handler reads it and a test changes it.
class StatusCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied, since a later setenv or unsetenv may make the pointer from getenv
    // invalid.
    if (const char* name = std::getenv("LOGNAME")) logname_ = name;
    settings_.pidFile = dir_ / "kelvo.pid";
    settings_.statFile = dir_ / "status";
  }
  void TearDown() override {
    // A variable that was unset must be removed again. Setting it to an empty text would not be
    // the same, as the handler would then print an empty name.
    if (logname_)
      setenv("LOGNAME", logname_->c_str(), 1);
    else
      unsetenv("LOGNAME");
  }

  // Runs the row's handler and returns what it printed.
  std::string report() {
    // Finds the row by its word instead of calling a function directly, so the test also covers
    // that -status is tied to the right handler.
    const OptionTable table = optionTable();
    const Option* status = nullptr;
    for (size_t i = 0; i < table.count; ++i)
      if (table.rows[i].words[0] && std::strcmp(table.rows[i].words[0], "-status") == 0)
        status = &table.rows[i];
    // A failure is recorded and an empty text returned, because going on would call through a null
    // pointer.
    if (!status || !status->handler) {
      ADD_FAILURE() << "no -status row with a handler";
      return "";
    }
    testing::internal::CaptureStdout();
    // An empty command line is enough: this handler works from the settings alone.
    const Exit exit = status->handler(settings_, CommandLine{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.signal, 0);
    return out;
  }

  scratch::Dir dir_;
  Settings settings_;
  // Holds no value if LOGNAME was unset before the test, which TearDown keeps apart from an empty
  // one.
  std::optional<std::string> logname_;
};

// The last line of the pid file counts, with or without a line end: "4242" then "4343" gives 4343,
// and "12" then "34" gives 34. Labels go to the lines of the status file in order; the blank third
// line prints nothing, and a file that ends early gives fewer labels. Two empty files are still
// readable, so the PID line appears without a number.
TEST_F(StatusCommandTest, NamesTheLastIdThenTheLabelledSnapshot) {
  const struct {
    const char* pid;
    const char* status;
    const char* expected;
  } cases[] = {
      {"4242\n", "UP\nNot been down yet\n\n127.0.0.1\n",
       "KELVO is running with PID: 4242\n"
       "Connection is currently: UP\n"
       "Since: Not been down yet\n"
       "Using ip: 127.0.0.1\n"},
      {"4242\n4343\n", "DOWN\n", "KELVO is running with PID: 4343\nConnection is currently: DOWN\n"},
      {"", "", "KELVO is running with PID: \n"},
      {"12\n34", "UP\n", "KELVO is running with PID: 34\nConnection is currently: UP\n"},
  };
  for (const auto& c : cases) {
    writeText(settings_.pidFile, c.pid);
    writeText(settings_.statFile, c.status);
    EXPECT_EQ(report(), c.expected);
  }
}

TEST_F(StatusCommandTest, WithoutAPidFileTheUserOwnsNoInstance) {
  writeText(settings_.statFile, "UP\n");
  setenv("LOGNAME", "tester", 1);
  EXPECT_EQ(report(), "User 'tester' does not own a running KELVO process.\n");
  // With LOGNAME unset the name comes from the user database. Only for root is it known
  // beforehand, so other users skip this part.
  if (geteuid() == 0) {
    unsetenv("LOGNAME");
    EXPECT_EQ(report(), "User 'root' does not own a running KELVO process.\n");
  }
}

// The pid file is readable, so the message about not owning a process does not apply, and without
// a status file there is no state to show. The handler prints nothing and, as report() checks,
// still ends with 0.
TEST_F(StatusCommandTest, APidFileWithoutAStatusFilePrintsNothing) {
  writeText(settings_.pidFile, "4242\n");
  EXPECT_EQ(report(), "");
}

}  // namespace
