// The commands that show and turn the logs: -log without a terminal,
// -turn (-rotate), -err and -err6.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "instance_helpers.h"

namespace {

// Expected on standard output, with status 1 and an empty standard error. The tests compare it
// whole, so a changed word or line feed in the program's message fails them.
const char kMissingLog[] =
    "There doesn't seem to be a logfile present. Make sure you have\n"
    "the proper permissions, as well as that it's you that's the owner of the\n"
    "KELVO process, before trying again.\n";
// Comes with status 0: for -err a missing file is no failure, while -log ends with 1 when its log
// is missing.
const char kNoErrors[] =
    "No errors to display. Are you sure your connection has been unavailable?\n";
const char kNoTerminal[] =
    "Something went wrong when obtaining your terminal size. Ignoring -m...\n";

// The turn mark with any time in it.
const std::regex kTurnMark(
    "\n---------------------\nKELVO logfile turned at: "
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
    "---------------------\n\n");

TEST(LogViewer, CopiesTheLogWhenOutputIsNoTerminal) {
  e2e::Sandbox sandbox;
  const std::string log = sandbox.work() + "/v4.log";
  const std::string log6 = sandbox.work() + "/v6.log";
  e2e::writeFile(log, "first\n\nlast without line feed");
  e2e::writeFile(log6, "IPv6 record\n");
  // The one line feed more than the file has ends the unfinished last line. The IPv6 log already
  // ends in one and is expected back unchanged, so the line feed is added only where it lacks.
  const std::string copy = "first\n\nlast without line feed\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // -m stands to the right of -log and still counts: without it, the terminal message precedes the
  // copy. The third case names both files, so its output shows that -6 picks the one of -logfile6.
  const Case cases[] = {
      {{"-logfile", log, "-log", "-m"}, 0, copy},
      // Paging is wanted but standard input is no terminal to measure.
      {{"-logfile", log, "-log"}, 0, kNoTerminal + copy},
      {{"-logfile6", log6, "-logfile", log, "-6", "-log", "-m"}, 0, "IPv6 record\n"},
      {{"-logfile", sandbox.work() + "/none", "-log", "-m"}, 1, kMissingLog},
  };
  for (const Case& c : cases) {
    const e2e::RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << testing::PrintToString(c.args);
  }
}

TEST(LogTurning, TurnsTheDefaultLogToTheLowestFreeNumber) {
  e2e::Sandbox sandbox;
  // The first run creates the state directory with a log of one empty line.
  e2e::RunResult result = sandbox.run({"-turn"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(e2e::readFile(sandbox.state("log.0")), "\n");
  const std::string firstMark = e2e::readFile(sandbox.state("log"));
  // regex_match must cover the whole text, so the new log holds the mark and nothing else.
  EXPECT_TRUE(std::regex_match(firstMark, kTurnMark)) << firstMark;

  // With log.0 left by the first turn, 0, 1 and 3 are now taken. The next turn must fill the gap
  // at 2; counting on from the highest number would give log.4.
  e2e::writeFile(sandbox.state("log.1"), "one");
  e2e::writeFile(sandbox.state("log.3"), "three");
  result = sandbox.run({"-rotate"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The old log moves as a whole, its own mark included.
  EXPECT_EQ(e2e::readFile(sandbox.state("log.2")), firstMark);
  EXPECT_EQ(e2e::readFile(sandbox.state("log.1")), "one");
  EXPECT_EQ(e2e::readFile(sandbox.state("log.3")), "three");
  EXPECT_TRUE(std::regex_match(e2e::readFile(sandbox.state("log")), kTurnMark));
}

TEST(LogTurning, RefusesAndLeavesTheLogAlone) {
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0700);
  const std::string full = sandbox.work() + "/full.log";
  e2e::writeFile(full, "records\n");
  // Takes the numbers 0 to 1000, 1001 files in all, so that no number is left for the turn.
  for (int n = 0; n <= 1000; ++n) e2e::writeFile(full + "." + std::to_string(n), "");
  const std::string missing = sandbox.work() + "/missing.log";
  // A file name of 1100 characters is beyond what Linux file systems commonly allow, so a rename
  // would fail too; the message expected below shows that the length is refused before one is
  // tried.
  const std::string longName = sandbox.work() + "/" + std::string(1100, 'x');
  struct Case {
    std::string log;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {full,
       "You have reached the maximum amount of logs possible. I'm glad you are not my "
       "sys-admin.\nInvestigate your ~/.kelvo directory\n",
       ""},
      {missing, "Could not rename " + missing + " to " + missing + ".0\n",
       "rename(): No such file or directory\n"},
      {longName, "Log file name too long to turn: " + longName + "\n", ""},
  };
  for (const Case& c : cases) {
    const e2e::RunResult result = sandbox.run({"-logfile", c.log, "-turn"});
    EXPECT_EQ(result.status, 1) << c.log;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(e2e::readFile(full), "records\n");
  // A turn that went past the last number would have made this file.
  EXPECT_FALSE(e2e::fileExists(full + ".1001"));
  // After the failed rename no new log with a mark may appear under the old name.
  EXPECT_FALSE(e2e::fileExists(missing));
}

TEST(FailedProbes, ReproduceTheFileForBothFamilies) {
  e2e::Sandbox sandbox;
  // No run has created the state directory yet, and the errors file is written into it next.
  mkdir(sandbox.stateDir().c_str(), 0700);
  const std::string entries =
      "[IPv4] Mon Jan  1 00:00:00 2024\nreply from 127.0.0.1\n\n"
      "[IPv6] Mon Jan  1 00:00:05 2024\nreply from ::1";
  e2e::writeFile(sandbox.state("errors"), entries);
  const std::string other = sandbox.work() + "/other";
  e2e::writeFile(other, "\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Both commands read the same default file and show the entries of both families, unfiltered;
  // -errfile6 points -err6 elsewhere.
  const Case cases[] = {
      {{"-err"}, entries + "\n"},
      {{"-err6"}, entries + "\n"},
      {{"-errfile6", other, "-err6"}, "\n"},
      // Words right of the command are never seen.
      {{"-err", "-errfile", other}, entries + "\n"},
      {{"-errfile", sandbox.work() + "/none", "-err"}, kNoErrors},
  };
  for (const Case& c : cases) {
    const e2e::RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
  }
}

TEST(LogTurning, RunningMonitorWritesItsNextRecordIntoTheNewLog) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const e2e::Process monitor =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(monitor.pid, 0) << monitor.out() << monitor.err();

  const e2e::RunResult turn = sandbox.run({"-turn"});
  ASSERT_EQ(turn.status, 0) << turn.out << turn.err;
  // Kept to compare with at the end, when the monitor has written again.
  const std::string turned = e2e::readFile(sandbox.state("log.0"));
  EXPECT_NE(turned.find("KELVO started at: "), std::string::npos) << turned;

  // The pings fail only from here on, after the turn, so the down record cannot have gone into the
  // old log before it was renamed.
  sandbox.setPingStatuses("127.0.0.1", "1\n");
  const std::string down = "IPv4: Connection down: ";
  // The monitor writes in its own time in another process, so the log is polled until the record
  // shows.
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::readFile(sandbox.state("log")).find(down) != std::string::npos;
  })) << e2e::readFile(sandbox.state("log"));
  const std::string log = e2e::readFile(sandbox.state("log"));
  std::smatch mark;
  ASSERT_TRUE(std::regex_search(log, mark, kTurnMark)) << log;
  EXPECT_EQ(mark.position(0), 0) << log;
  // The record must start right where the mark ends, with nothing lost or written between them.
  EXPECT_EQ(log.compare(mark.length(0), down.size(), down), 0) << log;
  // A rename does not redirect a descriptor that is already open: a monitor still holding the old
  // log would have added its record here.
  EXPECT_EQ(e2e::readFile(sandbox.state("log.0")), turned);
}

}  // namespace
