#include "monitor/catch_up.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "store/history.h"
#include "store/log_file.h"
#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

// The history of a run whose second IPv4 return (12 s, leading to 5 drops
// and 40 s over all runs, the run's second) may have been cut short.
struct Killed {
  scratch::Dir home;
  Settings settings;
  std::string first;   // the log record of the first return
  std::string second;  // and of the second
  Killed() : settings(defaultSettings(home.path, home.path)) {
    mkdir(settings.stateDir.c_str(), 0700);
    settings.of(Family::ipv4).htmlFile = settings.stateDir + "/log.html";
    first = upRecord(Family::ipv4, timeText(1000), 3, 28, 1);
    second = upRecord(Family::ipv4, timeText(1000), 12, 40, 2);
    writeText(settings.historyFile,
              "990\tstart\t4\tt\tmono=0\n"
              "1000\tup\t4\t3\tt\tdrops=4\ttotal=28\trundrops=1\tmono=10\n"
              "1000\tup\t4\t12\tt\tdrops=5\ttotal=40\trundrops=2\tmono=10\n");
  }
  const std::string& log() const { return settings.of(Family::ipv4).logFile; }
  const std::string& html() const { return settings.of(Family::ipv4).htmlFile; }
  const std::string& tot() const { return settings.of(Family::ipv4).counterFile; }
};

// Both returns lie in the same second, so only the whole record (with its
// total and the run's count) tells them apart.
TEST(CatchUpWithHistory, WritesWhatAKillBetweenTheWritesOfAReturnLost) {
  const struct {
    const char* name;
    bool logHasIt, htmlHasIt;
    const char* counters;
    const char* after;  // the counter file afterwards
  } cases[] = {
      {"after the history's line", false, false, "4\n28\n", "5\n40\n"},
      {"after the log's record", true, false, "4\n28\n", "5\n40\n"},
      {"after the HTML copy's", true, true, "4\n28\n", "5\n40\n"},
      {"after the counters", true, true, "5\n40\n", "5\n40\n"},
      {"an edited counter file", true, true, "0\n0\n", "0\n0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k;
    const std::string head = "banner\nIPv4: Connection down: " + timeText(997) + k.first;
    writeText(k.log(), head + (c.logHasIt ? k.second : ""));
    // In the copy the IPv4 down record has no line feed of its own.
    const std::string htmlHead =
        "<pre>\nIPv4: Connection down: " + timeText(997).substr(0, 24) + "<br>" + k.first;
    writeText(k.html(), htmlHead + (c.htmlHasIt ? k.second : ""));
    writeText(k.tot(), c.counters);
    catchUpWithHistory(k.settings);
    EXPECT_EQ(readText(k.log()), head + k.second);
    EXPECT_EQ(readText(k.html()), htmlHead + k.second);
    EXPECT_EQ(readText(k.tot()), c.after);
    // A second start finds nothing more to do.
    catchUpWithHistory(k.settings);
    EXPECT_EQ(readText(k.log()), head + k.second);
    EXPECT_EQ(readText(k.tot()), c.after);
  }
}

// Two runs' first returns in the same second with the same total read
// alike: the earlier run's record, before the killed run's banner, is not
// the lost one, which is written; a record after the banner is the run's.
TEST(CatchUpWithHistory, ARecordOfAnEarlierRunThatReadsAlikeIsNotTheLostOne) {
  const std::string banner = "KELVO started at: " + timeText(999) + "Running on h\n";
  const struct {
    const char* name;
    bool afterBanner;    // the killed run wrote its record
    const char* counters;
    bool appended;
  } cases[] = {
      {"the record lost, the counters too", false, "4\n28\n", true},
      {"the record written, the counters lost", true, "4\n28\n", false},
      {"nothing lost: the counters agree", false, "5\n28\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k;
    const std::string same = upRecord(Family::ipv4, timeText(1000), 0, 28, 1);
    writeText(k.settings.historyFile,
              "998\tstart\t4\tt\tmono=0\n"
              "1000\tup\t4\t0\tt\tdrops=4\ttotal=28\trundrops=1\tmono=2\n"
              "999\tstart\t4\tt\tmono=0\n"
              "1000\tup\t4\t0\tt\tdrops=5\ttotal=28\trundrops=1\tmono=1\n");
    const std::string log = banner + same + banner + (c.afterBanner ? same : "");
    writeText(k.log(), log);
    k.settings.of(Family::ipv4).htmlFile.clear();
    writeText(k.tot(), c.counters);
    catchUpWithHistory(k.settings);
    EXPECT_EQ(readText(k.log()), c.appended ? log + same : log);
    EXPECT_EQ(readText(k.tot()), "5\n28\n");
  }
}

// A log turned since holds no up record at all; without a lost count
// nothing shows that the record is missing from it.
TEST(CatchUpWithHistory, ALogWithoutUpRecordsIsGivenNoneWhenTheCountersAgree) {
  Killed k;
  writeText(k.log(), "turned\n");
  writeText(k.tot(), "5\n40\n");
  catchUpWithHistory(k.settings);
  EXPECT_EQ(readText(k.log()), "turned\n");
  writeText(k.tot(), "4\n28\n");
  catchUpWithHistory(k.settings);
  EXPECT_EQ(readText(k.log()), "turned\n" + k.second);
  EXPECT_EQ(readText(k.tot()), "5\n40\n");
}

// A log or copy that is not there is not made anew: an HTML copy would
// lack its header.
TEST(CatchUpWithHistory, ALogThatIsGoneIsNotMadeAnew) {
  Killed k;
  writeText(k.log(), "log\n");
  writeText(k.tot(), "4\n28\n");
  catchUpWithHistory(k.settings);
  EXPECT_FALSE(scratch::exists(k.html()));
  EXPECT_EQ(readText(k.log()), "log\n" + k.second);
  EXPECT_EQ(readText(k.tot()), "5\n40\n");
}

// Up lines of an earlier version carry no totals: nothing to compare.
TEST(CatchUpWithHistory, LinesWithoutTotalsChangeNothing) {
  Killed k;
  writeText(k.settings.historyFile, "990\tstart\t4\tt\n1000\tup\t4\t3\tt\n");
  writeText(k.log(), "log\n");
  writeText(k.tot(), "0\n0\n");
  catchUpWithHistory(k.settings);
  EXPECT_EQ(readText(k.log()), "log\n");
  EXPECT_EQ(readText(k.tot()), "0\n0\n");
}

// The counters by cause get the last return only when they counted the
// drops up to the one before it, under its down line's cause; a second
// start adds nothing more.
TEST(CatchUpWithHistory, TheCountersByCauseGetALostReturnUnderItsCause) {
  const struct {
    const char* name;
    const char* causes;    // the file before; nullptr: none
    const char* provider;  // its IPv4 provider line afterwards; nullptr: still no file
  } cases[] = {
      {"one return behind", "4 provider 1 3\n4 counted 5\n", "4 provider 2 15\n"},
      {"counted already", "4 provider 2 15\n4 counted 6\n", "4 provider 2 15\n"},
      {"without the counted line", "4 provider 1 3\n", "4 provider 1 3\n"},
      {"reset since", "4 provider 0 0\n4 counted 0\n", "4 provider 0 0\n"},
      {"no file, earlier drops of a version without it", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k;
    // The last return (12 s) leads to 6 drops.
    writeText(k.settings.historyFile,
              readText(k.settings.historyFile) +
                  "1010\tdown\t4\tt\tno\tcause=provider\tmono=20\n"
                  "1022\tup\t4\t12\tt\tdrops=6\ttotal=52\trundrops=3\tmono=32\n");
    if (c.causes) writeText(k.settings.causeFile, c.causes);
    for (int start = 0; start < 2; ++start) catchUpWithHistory(k.settings);
    if (!c.provider) {
      EXPECT_FALSE(scratch::exists(k.settings.causeFile));
      continue;
    }
    EXPECT_NE(readText(k.settings.causeFile).find(c.provider), std::string::npos)
        << readText(k.settings.causeFile);
  }
  // The first drop ever, killed before the counters by cause were made.
  Killed k;
  writeText(k.settings.historyFile, "990\tstart\t4\tt\tmono=0\n"
                                    "995\tdown\t4\tt\tno\tcause=link\tmono=5\n"
                                    "1000\tup\t4\t5\tt\tdrops=1\ttotal=5\trundrops=1\tmono=10\n");
  catchUpWithHistory(k.settings);
  catchUpWithHistory(k.settings);
  EXPECT_NE(readText(k.settings.causeFile).find("4 link 1 5\n"), std::string::npos)
      << readText(k.settings.causeFile);
}

}  // namespace
