#include "store/history.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

HistoryEvent event(time_t when, HistoryKind kind) {
  HistoryEvent e;
  e.time = when;
  e.kind = kind;
  return e;
}

TEST(HistoryLine, EveryEventReadsBackAsWritten) {
  HistoryEvent start = event(100, HistoryKind::start);
  start.watches[0] = start.watches[1] = true;
  start.target = "192.0.2.1,2001:db8::1";
  HistoryEvent down = event(200, HistoryKind::down);
  down.family = Family::ipv6;
  down.target = "2001:db8::1";
  down.fallbackAsked = true;
  HistoryEvent up = event(260, HistoryKind::up);
  up.family = Family::ipv4;
  up.seconds = 59;
  up.target = "192.0.2.9";
  HistoryEvent stop = event(300, HistoryKind::stop);
  stop.signal = "TERM";
  HistoryEvent counted = up;
  counted.hasTotals = true;
  counted.drops = 3;
  counted.total = -20;  // an edited counter file
  counted.runDrops = 1;
  counted.hasMono = true;
  counted.mono = 160;
  HistoryEvent sleep = event(500, HistoryKind::sleep);
  sleep.seconds = 28800;
  sleep.hasMono = true;
  HistoryEvent quality = event(600, HistoryKind::quality);
  quality.quality = {301, 300, 297, true, 11.9004, 12.4, 20.0125, 903};
  quality.hasMono = true;
  quality.mono = 500;
  HistoryEvent quality6 = event(601, HistoryKind::quality);
  quality6.family = Family::ipv6;
  quality6.quality = {10, 2, 2, true, 0.0304, 0.038, 0.047, 0.047};
  // No reply in the window: the times are left empty.
  HistoryEvent unanswered = event(602, HistoryKind::quality);
  unanswered.quality = {300, 60, 0, false, 0, 0, 0, 0};
  unanswered.hasMono = true;
  unanswered.mono = 502;
  HistoryEvent decided = down;
  decided.hasCause = true;
  decided.cause = Cause::local;
  decided.gateway = "fe80::1%em0";
  decided.hasMono = true;
  decided.mono = 100;
  HistoryEvent unplaced = down;
  unplaced.hasCause = true;
  HistoryEvent silent = event(700, HistoryKind::silent);
  silent.family = Family::ipv6;
  silent.target = "2001:db8::1";
  silent.seconds = 3;
  silent.hasMono = true;
  silent.mono = 600;
  HistoryEvent bounded = decided;
  bounded.hasAfter = true;
  bounded.afterMillis = 199250;
  HistoryEvent ended = counted;
  ended.hasAfter = true;
  ended.afterMillis = 259000;
  const struct {
    HistoryEvent event;
    const char* line;
  } cases[] = {
      {start, "100\tstart\t4,6\t192.0.2.1,2001:db8::1\n"},
      {down, "200\tdown\t6\t2001:db8::1\tyes\n"},
      {up, "260\tup\t4\t59\t192.0.2.9\n"},
      {stop, "300\tstop\tTERM\n"},
      {event(400, HistoryKind::alive), "400\talive\n"},
      {counted, "260\tup\t4\t59\t192.0.2.9\tdrops=3\ttotal=-20\trundrops=1\tmono=160\n"},
      {sleep, "500\tsleep\t28800\tmono=0\n"},
      {quality, "600\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013\t903.000\tmono=500\n"},
      {quality6, "601\tquality\t6\t10\t2\t2\t0.030\t0.038\t0.047\t0.047\n"},
      {unanswered, "602\tquality\t4\t300\t60\t0\t\t\t\t\tmono=502\n"},
      {decided, "200\tdown\t6\t2001:db8::1\tyes\tcause=local\tgateway=fe80::1%em0\tmono=100\n"},
      {unplaced, "200\tdown\t6\t2001:db8::1\tyes\tcause=unknown\n"},
      {silent, "700\tsilent\t6\t2001:db8::1\t3\tmono=600\n"},
      {bounded, "200\tdown\t6\t2001:db8::1\tyes\tcause=local\tgateway=fe80::1%em0\t"
                "after=199.250\tmono=100\n"},
      {ended, "260\tup\t4\t59\t192.0.2.9\tdrops=3\ttotal=-20\trundrops=1\tafter=259.000\t"
              "mono=160\n"},
  };
  for (const auto& c : cases) {
    const std::string line = historyLine(c.event);
    EXPECT_EQ(line, c.line);
    HistoryEvent read;
    ASSERT_TRUE(parseHistoryLine(line.data(), line.size() - 1, &read)) << line;
    EXPECT_EQ(historyLine(read), line);
  }
}

TEST(HistoryLine, QualityTimesWithFewerDecimalsAreRead) {
  const char line[] = "5\tquality\t4\t300\t4\t3\t1\t1.25\t1.5\t2.125";
  HistoryEvent read;
  ASSERT_TRUE(parseHistoryLine(line, sizeof line - 1, &read));
  EXPECT_EQ(historyLine(read), "5\tquality\t4\t300\t4\t3\t1.000\t1.250\t1.500\t2.125\n");
}

TEST(HistoryLine, LostShareOfWhatWasSent) {
  EXPECT_DOUBLE_EQ(lostShare({300, 300, 200, false, 0, 0, 0, 0}), 1.0 / 3);
  EXPECT_DOUBLE_EQ(lostShare({300, 4, 0, false, 0, 0, 0, 0}), 1);
  EXPECT_DOUBLE_EQ(lostShare({300, 0, 0, false, 0, 0, 0, 0}), 0);
}

// The cause is read in any order among the tags; a down line without one,
// or with a word no cause has (a later version's), counts as unknown, and
// the fields of one line never carry over to the next read into the same
// event.
TEST(HistoryLine, ReadsTheCauseOfADownLineAsUnknownWhenItNamesNone) {
  const struct {
    const char* line;
    Cause cause;
    const char* gateway;
  } cases[] = {
      {"200\tdown\t4\tt\tyes\tmono=3\tgateway=192.0.2.1\tcause=dns", Cause::dns, "192.0.2.1"},
      {"200\tdown\t4\tt\tyes\tcause=provider", Cause::provider, ""},
      {"200\tdown\t4\tt\tyes", Cause::unknown, ""},
      {"200\tdown\t4\tt\tyes\tcause=wifi\tgateway=g", Cause::unknown, "g"},
      {"200\tdown\t4\tt\tno\tfuture=1", Cause::unknown, ""},
  };
  HistoryEvent e;
  for (const auto& c : cases) {
    ASSERT_TRUE(parseHistoryLine(c.line, std::string(c.line).size(), &e)) << c.line;
    EXPECT_EQ(e.cause, c.cause) << c.line;
    EXPECT_EQ(e.gateway, c.gateway) << c.line;
  }
  // A gateway with a tab or a line feed stays one field.
  HistoryEvent down = event(5, HistoryKind::down);
  down.gateway = "a\tb\nc";
  EXPECT_EQ(historyLine(down), "5\tdown\t4\t\tno\tgateway=a?b?c\n");
}

// An edge's bound is Unix seconds with up to three decimals, on down and
// up lines only; on any other kind it is a tag the reader does not know.
TEST(HistoryLine, BoundsAreReadInEveryFormTheyMayTake) {
  const struct {
    const char* line;
    bool bounded;
    long long millis;
  } cases[] = {
      {"5\tdown\t4\tt\tno\tafter=1774684791", true, 1774684791000},
      {"5\tup\t4\t1\tt\tmono=1\tafter=1774684791.25", true, 1774684791250},
      {"5\tdown\t4\tt\tno\tafter=999999999999999.999", true, 999999999999999999},
      {"5\tdown\t4\tt\tno\tafter=000000000000000001.5", true, 1500},
      {"5\tdown\t4\tt\tno", false, 0},
      {"5\tsilent\t4\tt\t3\tafter=x", false, 0},
      {"5\talive\tafter=", false, 0},
  };
  HistoryEvent e;
  for (const auto& c : cases) {
    ASSERT_TRUE(parseHistoryLine(c.line, std::string(c.line).size(), &e)) << c.line;
    EXPECT_EQ(e.hasAfter, c.bounded) << c.line;
    EXPECT_EQ(e.hasAfter ? e.afterMillis : 0, c.millis) << c.line;
  }
}

TEST(HistoryLine, ControlCharactersInATargetCannotBreakTheLine) {
  HistoryEvent down = event(5, HistoryKind::down);
  down.target = "evil\thost\nname";
  EXPECT_EQ(historyLine(down), "5\tdown\t4\tevil?host?name\tno\n");
}

TEST(HistoryLine, RefusesWhatIsNoEvent) {
  for (const char* line :
       {"", "123", "123\t", "12a\talive", "-5\talive", "123\tnap", "123\talive\textra",
        "123\tdown\t5\tt\tno", "123\tdown\t4\tt\tmaybe", "123\tdown\t4\tt", "123\tup\t4\t-1\tt",
        "123\tup\t4\t1.5\tt", "123\tstart\t5\tt", "123\tstart\t4", "123\tstop",
        "99999999999999999999\talive", "123\talive\tmono=x", "123\talive\t=5",
        "123\talive\tmono=-1", "123\tup\t4\t5\tt\tdrops=1x\ttotal=1\trundrops=1",
        "123\talive\tmono=1234567890123456789",
        // Bounds that are no time, and silent lines cut short or wrong.
        "5\tdown\t4\tt\tno\tafter=", "5\tdown\t4\tt\tno\tafter=.5",
        "5\tdown\t4\tt\tno\tafter=5.", "5\tup\t4\t1\tt\tafter=1.2345",
        "5\tup\t4\t1\tt\tafter=-1", "5\tup\t4\t1\tt\tafter=1e3",
        "5\tdown\t4\tt\tno\tafter=1000000000000000",
        "5\tdown\t4\tt\tno\tafter=0000000000000000001", "5\tsilent\t4\tt",
        "5\tsilent\t5\tt\t3", "5\tsilent\t4\tt\t-3", "5\tsilent\t4\tt\t3x",
        // Quality lines cut short, or whose figures contradict each other.
        "1\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013",
        "1\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013\t903.000\t",
        "1\tquality\t5\t301\t300\t297\t\t\t\t", "1\tquality\t46\t301\t300\t297\t\t\t\t",
        "1\tquality\t4\t301\t300\t301\t\t\t\t",       // more received than sent
        "1\tquality\t4\t301\t300\t297\t1.000\t\t\t",  // some times only
        "1\tquality\t4\t301\t300\t297\t2.000\t1.000\t3.000\t4.000",  // out of order
        "1\tquality\t4\t301\t300\t297\t1.0000\t1.000\t3.000\t4.000",
        "1\tquality\t4\t301\t300\t297\t1.\t1.000\t3.000\t4.000",
        "1\tquality\t4\t301\t300\t297\t.5\t1.000\t3.000\t4.000",
        "1\tquality\t4\t301\t300\t297\t1e3\t1.000\t3.000\t4.000",
        "1\tquality\t4\t3x1\t300\t297\t\t\t\t",
        "1\tquality\t4\t301\t3000000000000000000\t297\t\t\t\t"}) {
    HistoryEvent e;
    EXPECT_FALSE(parseHistoryLine(line, std::string(line).size(), &e)) << line;
  }
}

struct Scan {
  std::vector<std::string> lines;
  long long skipped = 0;
  bool found = false;
};

// The present of the scans: a day after the latest line of the tests.
const time_t kNow = 100000;

Scan scan(const std::string& path, const std::function<bool(const HistoryEvent&)>& accept = {},
          time_t now = kNow) {
  Scan result;
  Failure error;
  EXPECT_TRUE(scanHistory(
      path, now,
      [&](const HistoryEvent& e) {
        if (accept && !accept(e)) return false;
        result.lines.push_back(std::to_string(static_cast<long long>(e.place)) + " " +
                               historyLine(e));
        return true;
      },
      &result.skipped, &result.found, &error))
      << error.text;
  return result;
}

TEST(ScanHistory, SkipsAndCountsCutUnknownOutOfOrderAndRefusedLines) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  writeText(path,
            "10\tstart\t4\tt\n"
            "garbage\n"
            "20\talive\n"
            "15\talive\n"                     // older than the line before
            "30\tup\t4\t5\tt\n"               // refused by the reader
            + std::string(5000, 'x') + "\n"   // longer than any event
            "40\talive\n"
            "50\tdo");                        // cut by a crash
  const Scan s = scan(path, [](const HistoryEvent& e) { return e.kind != HistoryKind::up; });
  EXPECT_EQ(s.lines, (std::vector<std::string>{"10 10\tstart\t4\tt\n", "20 20\talive\n",
                                               "40 40\talive\n"}));
  EXPECT_EQ(s.skipped, 5);
  EXPECT_TRUE(s.found);
}

TEST(ScanHistory, LinesAcrossTheReadBufferAreWhole) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(1000 + i) + "\talive\n";
  writeText(path, text);
  const Scan s = scan(path);
  EXPECT_EQ(s.lines.size(), 20000u);
  EXPECT_EQ(s.skipped, 0);
  EXPECT_EQ(s.lines.back(), "20999 20999\talive\n");
}

// A line longer than the reader's block is passed over across blocks and
// counted once; a line cut by a block boundary still reads whole after it.
TEST(ScanHistory, ALineLongerThanAReadBlockIsSkippedOnce) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  std::string text = "10\tstart\t4\tt\n" + std::string(300000, 'x') + "\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(1000 + i) + "\talive\tmono=" +
                                          std::to_string(990 + i) + "\n";
  writeText(path, text + "30000\tstop\tTERM\n" + std::string(200000, '\t'));
  const Scan s = scan(path);
  ASSERT_EQ(s.lines.size(), 20002u);
  EXPECT_EQ(s.lines[1], "1000 1000\talive\tmono=990\n");
  EXPECT_EQ(s.lines.back(), "30000 30000\tstop\tTERM\n");
  EXPECT_EQ(s.skipped, 2);
}

TEST(ScanHistory, AMissingFileIsAnEmptyHistory) {
  scratch::Dir dir;
  const Scan s = scan(dir / "history");
  EXPECT_FALSE(s.found);
  EXPECT_TRUE(s.lines.empty());
  time_t first = 0;
  EXPECT_FALSE(firstHistoryTime(dir / "history", kNow, &first));
}

// A line dated far ahead is no beginning either.
TEST(FirstHistoryTime, IsTheFirstLineTheScanKeeps) {
  scratch::Dir dir;
  writeText(dir / "history", "cut\n4102444800\talive\n77\talive\n88\talive\n");
  time_t first = 0;
  ASSERT_TRUE(firstHistoryTime(dir / "history", kNow, &first));
  EXPECT_EQ(first, 77);
}

TEST(AppendHistoryEvent, EmptyPathKeepsNothing) {
  Backlog backlog;
  EXPECT_FALSE(appendHistoryEvent(backlog, "", event(1, HistoryKind::alive)));
  EXPECT_TRUE(backlog.waiting.empty());
}

// Within a run that carries mono, a line lies at its start's time plus its
// mono, whatever the wall clock said: steps back and forth put nothing out
// of order and move nothing. A run that begins before the last line of the
// one before (its clock was set back in between) begins where that ended.
TEST(ScanHistory, MonoPlacesTheLinesOfARunAndNoWallClockStepReordersThem) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  writeText(path,
            "1000\tstart\t4\tt\tmono=0\n"
            "4610\tdown\t4\tt\tno\tmono=10\n"   // the clock an hour ahead
            "1040\tup\t4\t30\tt\tmono=40\n"     // and back
            "900\talive\tmono=7200\n"              // and back more
            "5000\tstart\t4\tt\tmono=0\n"        // before the last line's place
            "5010\tstop\tTERM\tmono=10\n"
            "9000\tstart\t4\tt\tmono=0\n"
            "80000\talive\n"                        // no mono: by its time
            "9010\tstop\tTERM\tmono=10\n"          // by mono alone
            "80001\talive\n"                        // a line of an earlier version
            "80000\talive\n");                      // which the wall orders
  const Scan s = scan(path);
  EXPECT_EQ(s.lines, (std::vector<std::string>{
                         "1000 1000\tstart\t4\tt\tmono=0\n",
                         "1010 4610\tdown\t4\tt\tno\tmono=10\n",
                         "1040 1040\tup\t4\t30\tt\tmono=40\n",
                         "8200 900\talive\tmono=7200\n",
                         "8200 5000\tstart\t4\tt\tmono=0\n",
                         "8210 5010\tstop\tTERM\tmono=10\n",
                         "9000 9000\tstart\t4\tt\tmono=0\n",
                         "80000 80000\talive\n",
                         "9010 9010\tstop\tTERM\tmono=10\n",
                         "80001 80001\talive\n",
                     }));
  EXPECT_EQ(s.skipped, 1);
}

// A clock that counts a suspend and one that does not give the lines after
// a sleep the same places; a sleep over a weekend is no time in the future.
TEST(ScanHistory, LinesAfterASleepLieAfterItWhetherTheClockCountedItOrNot) {
  for (const long long slept : {28800LL, 216000LL}) {
    for (const bool counted : {true, false}) {
      SCOPED_TRACE(std::to_string(slept) + (counted ? " counted" : " not counted"));
      scratch::Dir dir;
      const long long after = counted ? slept : 0;
      writeText(dir / "history",
                "1000\tstart\t4\tt\tmono=0\n"
                "1100\tsleep\t" + std::to_string(slept) + "\tmono=100\n" +
                std::to_string(1110 + slept) + "\tdown\t4\tt\tno\tmono=" +
                std::to_string(110 + after) + "\n" + std::to_string(1120 + slept) +
                "\tup\t4\t10\tt\tmono=" + std::to_string(120 + after) + "\n");
      const Scan s = scan(dir / "history", {}, 300000);
      ASSERT_EQ(s.lines.size(), 4u);
      EXPECT_EQ(s.skipped, 0);
      EXPECT_EQ(s.lines[2].substr(0, s.lines[2].find(' ')), std::to_string(1110 + slept));
      EXPECT_EQ(s.lines[3].substr(0, s.lines[3].find(' ')), std::to_string(1120 + slept));
    }
  }
}

// Times no monitor can have written: each line is skipped and counted, and
// the lines around it are read as if it were not there.
TEST(ScanHistory, SkipsTimesFarAfterTheNextLineOrAheadOfThePresent) {
  const struct {
    const char* name;
    std::string history;
    std::vector<std::string> kept;
    long long skipped;
  } cases[] = {
      {"more than a day after the next line",
       "1000\tstart\t4\tt\n87501\talive\n1100\talive\n", {"1000", "1100"}, 1},
      {"a day after the next line, which is then out of order",
       "1000\tstart\t4\tt\n87500\talive\n1100\talive\n", {"1000", "87500"}, 1},
      {"the last line ahead of the present",
       "1000\tstart\t4\tt\n1100\talive\n186401\talive\n", {"1000", "1100"}, 1},
      {"dated 2100", "1000\tstart\t4\tt\n4102444800\talive\n1100\tstop\tTERM\n",
       {"1000", "1100"}, 1},
      {"a sleep that ends ahead of the present",
       "1000\tstart\t4\tt\n1100\tsleep\t999999999999999999\n", {"1000"}, 1},
      {"a sleep that ends far after the next line",
       "1000\tstart\t4\tt\n1100\tsleep\t90000\n1200\talive\n", {"1000", "1200"}, 1},
      {"a mono far after the next line's",
       "1000\tstart\t4\tt\tmono=0\n1100\talive\tmono=90000\n1200\talive\tmono=200\n",
       {"1000", "1200"}, 1},
      {"a run that starts ahead of the present, with its lines",
       "1000\tstart\t4\tt\tmono=0\n1100\talive\tmono=100\n"
       "4102444800\tstart\t4\tt\tmono=0\n4102444900\talive\tmono=100\n",
       {"1000", "1100"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Dir dir;
    writeText(dir / "history", c.history);
    const Scan s = scan(dir / "history");
    std::vector<std::string> places;
    for (const std::string& line : s.lines) places.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(places, c.kept);
    EXPECT_EQ(s.skipped, c.skipped);
  }
}

// The last up line of each family in the history's tail, with its totals;
// a tail that begins within a line does not read that line.
TEST(LastReturns, FindsEachFamilysLastUpInTheTail) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  EXPECT_FALSE(lastReturns(path).found[0]);
  std::string text = "1\tstart\t4,6\tt\tmono=0\n2\tup\t6\t1\tt\tdrops=1\ttotal=1\trundrops=1\n";
  writeText(path, text + "3\tup\t4\t2\tt\tdrops=7\ttotal=30\trundrops=2\tmono=2\n4\talive\n");
  LastReturns last = lastReturns(path);
  ASSERT_TRUE(last.found[0] && last.found[1]);
  EXPECT_EQ(last.up[0].drops, 7);
  EXPECT_EQ(last.up[0].total, 30);
  EXPECT_EQ(last.up[0].runDrops, 2);
  EXPECT_EQ(last.up[1].time, 2);
  EXPECT_FALSE(last.downFound[0]);
  // With the down line before it, which names the outage's cause; another
  // family's down line between them is not the family's.
  writeText(path, text + "5\tdown\t4\tt\tno\tcause=local\n6\tdown\t6\tt\tno\tcause=link\n"
                         "7\tup\t4\t2\tt\tdrops=8\ttotal=32\trundrops=3\n");
  last = lastReturns(path);
  ASSERT_TRUE(last.downFound[0]);
  EXPECT_EQ(last.down[0].cause, Cause::local);
  EXPECT_FALSE(last.downFound[1]);
  // 70,000 bytes of alive lines after the IPv6 line leave it outside the
  // tail; the line cut by the tail's beginning is not read as one.
  for (int i = 0; i < 7000; ++i) text += "123456\talive\n";
  text += "5\tup\t4\t9\tt\tdrops=8\ttotal=39\trundrops=3\n";
  writeText(path, text);
  last = lastReturns(path);
  EXPECT_FALSE(last.found[1]);
  ASSERT_TRUE(last.found[0]);
  EXPECT_EQ(last.up[0].drops, 8);
}

// The last window of each family that the run going on wrote: one of an
// earlier run, before the last start line, is no window of this one.
TEST(LastWindows, AreTheQualityLinesOfTheRunGoingOn) {
  scratch::Dir dir;
  const std::string path = dir / "history";
  writeText(path,
            "1\tstart\t4,6\tt\tmono=0\n"
            "300\tquality\t4\t300\t60\t60\t1.000\t1.000\t1.000\t1.000\tmono=299\n"
            "301\tquality\t6\t300\t60\t30\t2.000\t2.000\t2.000\t2.000\tmono=300\n"
            "400\tstop\tTERM\tmono=399\n"
            "500\tstart\t4,6\tt\tmono=0\n"
            "800\tquality\t4\t300\t60\t45\t\t\t\t\tmono=300\n"
            "900\tquality\t4\t100\t20\t10\t3.000\t4.000\t5.000\t6.000\tmono=400\n");
  const LastWindows last = lastWindows(path);
  EXPECT_FALSE(last.found[1]);
  ASSERT_TRUE(last.found[0]);
  EXPECT_EQ(last.window[0].time, 900);
  EXPECT_EQ(last.window[0].quality.received, 10);
  EXPECT_DOUBLE_EQ(last.window[0].quality.medianMs, 4);
}

}  // namespace
