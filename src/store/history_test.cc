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
  const struct {
    HistoryEvent event;
    const char* line;
  } cases[] = {
      {start, "100\tstart\t4,6\t192.0.2.1,2001:db8::1\n"},
      {down, "200\tdown\t6\t2001:db8::1\tyes\n"},
      {up, "260\tup\t4\t59\t192.0.2.9\n"},
      {stop, "300\tstop\tTERM\n"},
      {event(400, HistoryKind::alive), "400\talive\n"},
  };
  for (const auto& c : cases) {
    const std::string line = historyLine(c.event);
    EXPECT_EQ(line, c.line);
    HistoryEvent read;
    ASSERT_TRUE(parseHistoryLine(line.data(), line.size() - 1, &read)) << line;
    EXPECT_EQ(historyLine(read), line);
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
        "99999999999999999999\talive"}) {
    HistoryEvent e;
    EXPECT_FALSE(parseHistoryLine(line, std::string(line).size(), &e)) << line;
  }
}

struct Scan {
  std::vector<std::string> lines;
  long long skipped = 0;
  bool found = false;
};

Scan scan(const std::string& path, const std::function<bool(const HistoryEvent&)>& accept = {}) {
  Scan result;
  Failure error;
  EXPECT_TRUE(scanHistory(
      path,
      [&](const HistoryEvent& e) {
        if (accept && !accept(e)) return false;
        result.lines.push_back(historyLine(e));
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
  EXPECT_EQ(s.lines, (std::vector<std::string>{"10\tstart\t4\tt\n", "20\talive\n", "40\talive\n"}));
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
  EXPECT_EQ(s.lines.back(), "20999\talive\n");
}

TEST(ScanHistory, AMissingFileIsAnEmptyHistory) {
  scratch::Dir dir;
  const Scan s = scan(dir / "history");
  EXPECT_FALSE(s.found);
  EXPECT_TRUE(s.lines.empty());
  time_t first = 0;
  EXPECT_FALSE(firstHistoryTime(dir / "history", &first));
}

TEST(FirstHistoryTime, IsTheFirstReadableLine) {
  scratch::Dir dir;
  writeText(dir / "history", "cut\n77\talive\n88\talive\n");
  time_t first = 0;
  ASSERT_TRUE(firstHistoryTime(dir / "history", &first));
  EXPECT_EQ(first, 77);
}

TEST(AppendHistoryEvent, EmptyPathKeepsNothing) {
  EXPECT_FALSE(appendHistoryEvent("", event(1, HistoryKind::alive)));
}

}  // namespace
