// A monitor killed outright at any moment must leave whole state files
// behind, and the drop counts must never go backwards across restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "harness.h"
#include "reliability.h"

namespace {

using e2e::endsWith;

// The sum of the family's "Down for" durations in a shared log: each
// follows the line of its up record.
long secondsDown(const std::string& log, const std::string& family) {
  std::string records;
  const std::string up = family + ": connection up: ";
  for (size_t at = log.find(up); at != std::string::npos; at = log.find(up, at + 1)) {
    const size_t line = log.find('\n', at);
    if (line == std::string::npos) break;
    records += log.substr(line + 1, log.find('\n', line + 1) - line);
  }
  return rel::sumDownFor(records);
}

TEST(CrashSafety, KillNineAtRandomMomentsLeavesWholeFiles) {
  KELVO_REQUIRE_LOW_PINT();
  const int kills = 200;
  const char* seedText = std::getenv("KELVO_CRASH_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::atol(seedText)) : std::random_device()();
  std::mt19937 random(seed);
  // Every failure, the final checks' too, names the seed that replays it.
  SCOPED_TRACE("KELVO_CRASH_SEED=" + std::to_string(seed));
  // From before the state directory is prepared to well into flapping.
  std::uniform_int_distribution<int> delayMs(0, 120);

  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 1000000000L);
  sandbox.setPingFlaps("::1", 1000000000L);
  const std::string config =
      sandbox.writeConfig(rel::fastConfig("0", "-1", "ip=127.0.0.1\nip6=::1\n"));
  ASSERT_EQ(sandbox.run({"-v"}).status, 0);  // prepares the state directory

  const std::string log = sandbox.state("log");
  const rel::SnapshotFields fields{"127.0.0.1", "::1", "0", "0", log, "", log, ""};
  rel::Counters last4, last6;
  int missingStatus = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i + 1));
    // The killed instance could not remove its pid file, which would block
    // the next start.
    unlink(sandbox.state("kelvo.pid").c_str());
    const e2e::Process monitor = sandbox.start({"-config", config});
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    e2e::signalOwn(monitor.pid, SIGKILL);
    ASSERT_EQ(e2e::waitExit(monitor.pid, 20), 128 + SIGKILL) << monitor.out();

    rel::Counters now4, now6;
    const std::string tot = e2e::readFile(sandbox.state("tot"));
    const std::string tot6 = e2e::readFile(sandbox.state("tot6"));
    ASSERT_TRUE(rel::parseCounters(tot, &now4)) << "tot is not whole: [" << tot << "]";
    ASSERT_TRUE(rel::parseCounters(tot6, &now6)) << "tot6 is not whole: [" << tot6 << "]";
    ASSERT_GE(now4.drops, last4.drops) << "IPv4 drops went backwards";
    ASSERT_GE(now6.drops, last6.drops) << "IPv6 drops went backwards";
    ASSERT_GE(now4.seconds, last4.seconds);
    ASSERT_GE(now6.seconds, last6.seconds);
    last4 = now4;
    last6 = now6;

    if (e2e::fileExists(sandbox.state("stat"))) {
      const std::string status = e2e::readFile(sandbox.state("stat"));
      ASSERT_NE(rel::snapshotKind(status, fields), "") << "status file is not whole: [" << status
                                                        << "]";
    } else {
      // Only start-up removes the status file, right after the banner and
      // before it writes the start snapshot.
      ASSERT_TRUE(endsWith(e2e::readFile(log), "---------------------\n\n"))
          << "status file missing outside start-up";
      ++missingStatus;
    }
  }

  // The monitor still starts and ends normally on what the kills left.
  unlink(sandbox.state("kelvo.pid").c_str());
  const e2e::Process monitor = sandbox.start({"-config", config});
  ASSERT_TRUE(e2e::waitFor([&] {
    rel::Counters now;
    return rel::parseCounters(e2e::readFile(sandbox.state("tot")), &now) &&
           now.drops >= last4.drops + 3;
  }));
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 20), 0);
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));

  // A return is written as the history's line, the log's record, then the
  // counter; a kill between them is repaired by the next start from the
  // history's line, so the counters agree with the log exactly.
  rel::Counters final4, final6;
  ASSERT_TRUE(rel::parseCounters(e2e::readFile(sandbox.state("tot")), &final4));
  ASSERT_TRUE(rel::parseCounters(e2e::readFile(sandbox.state("tot6")), &final6));
  const std::string text = e2e::readFile(log);
  const long upRecords = static_cast<long>(rel::countLines(text, "IPv4: connection up: "));
  const long upRecords6 = static_cast<long>(rel::countLines(text, "IPv6: connection up: "));
  EXPECT_EQ(final4.drops, upRecords);
  EXPECT_EQ(final6.drops, upRecords6);
  EXPECT_EQ(final4.seconds, secondsDown(text, "IPv4"));
  EXPECT_EQ(final6.seconds, secondsDown(text, "IPv6"));
  // The counters by cause are written after the counters and caught up
  // the same way: over the causes they hold the same outages.
  const std::string causes = e2e::readFile(sandbox.state("causes"));
  const rel::Counters byCause4 = rel::causeSums(causes, '4');
  const rel::Counters byCause6 = rel::causeSums(causes, '6');
  EXPECT_EQ(byCause4.drops, final4.drops) << causes;
  EXPECT_EQ(byCause4.seconds, final4.seconds) << causes;
  EXPECT_EQ(byCause6.drops, final6.drops) << causes;
  EXPECT_EQ(byCause6.seconds, final6.seconds) << causes;

  const std::set<std::string> known = {"causes", "errors", "history", "kelvo.pid", "log",
                                       "run",    "run6",   "stat",    "tot",       "tot6"};
  int stray = 0;
  for (const auto& name : e2e::listDirectory(sandbox.stateDir()))
    if (!known.count(name)) ++stray;
  std::printf(
      "%d kills, 0 torn files, %d in start-up without status file, drops never backwards "
      "(IPv4 0 -> %ld, IPv6 0 -> %ld), counters equal to the log's up records (%ld, %ld) "
      "and to the counters by cause (%ld, %ld), %d stray temporary files\n",
      kills, missingStatus, final4.drops, final6.drops, upRecords, upRecords6, byCause4.drops,
      byCause6.drops, stray);
}

}  // namespace
