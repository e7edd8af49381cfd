// The outage history as the monitor writes it, and -report, -export and
// the report page as a user runs them: with a live monitor, with histories
// written for the case, with the logs of a monitor that kept no history,
// and the page rendered by a real browser.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::contains;
using e2e::readFile;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using e2e::onPath;
using e2e::runCommand;

// The history, the report and the export of a monitor that saw two
// outages: every event is there in order, and the commands agree on them.
TEST(History, LiveMonitorWritesEveryEventAndTheCommandsReadThem) {
  e2e::Sandbox sandbox;
  // Without a gateway to ask, each drop's cause is unknown, whatever the
  // machine the test runs on routes through.
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\nfbip=localhost\ninterval=1\ndinterval=1\npint=0.21\ngateway=none\n");
  sandbox.setPingFlaps("127.0.0.1", 2);
  sandbox.setPingStatuses("localhost", "2\n");
  const e2e::Process process = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(process.pid, 0) << process.out() << process.err();
  const std::string history = sandbox.state("history");
  ASSERT_TRUE(e2e::waitFor([&] {
    const std::string text = readFile(history);
    return std::count(text.begin(), text.end(), '\n') >= 5;
  }, 20)) << readFile(history);
  // A report while the monitor runs needs nothing of it.
  const e2e::RunResult during = sandbox.run({"-report"});
  EXPECT_EQ(during.status, 0) << during.err;
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  EXPECT_EQ(e2e::waitExit(process.pid), 0);

  const std::vector<std::string> lines = linesOf(readFile(history));
  const std::string t = "(\\d+)\t";
  ASSERT_EQ(lines.size(), 6u) << readFile(history);
  // Each line ends with its monotonic seconds since the start; an up line
  // carries the counter totals and the run's drops it led to. Each edge has
  // its bound but the first drop's start: the run's first check failed.
  const std::string mono = "\tmono=(\\d+)";
  const std::string after = "\tafter=\\d+\\.\\d{3}";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(t + "start\t4\t127\\.0\\.0\\.1,localhost\tmono=0")));
  for (size_t i : {1, 3})
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(t + "down\t4\t127\\.0\\.0\\.1\tyes\tcause=unknown" +
                             (i == 1 ? "" : after) + mono)))
        << lines[i];
  for (size_t i : {2, 4})
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(t + "up\t4\t[0-9]\t127\\.0\\.0\\.1\tdrops=" + std::to_string(i / 2) +
                             "\ttotal=[0-9]+\trundrops=" + std::to_string(i / 2) + after + mono)))
        << lines[i];
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(t + "stop\tTERM" + mono)));

  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_TRUE(std::regex_search(report.out, std::regex("\noutages +2\n"))) << report.out;
  EXPECT_TRUE(contains(report.out, "\nunmonitored                       00:00:00\n"))
      << report.out;

  const e2e::RunResult csv = sandbox.run({"-export", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> rows = linesOf(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[0], "family,start,end,duration,target,fallback,start_after,end_after,cause\r");
  const std::string iso = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d";
  const std::string isoMillis = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d";
  // The run's first check failed: nothing bounds the first start.
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("IPv4," + iso + "," + iso +
                                                   ",[0-9],127\\.0\\.0\\.1,yes,," + isoMillis + ",unknown\r")))
      << rows[1];
  EXPECT_TRUE(std::regex_match(rows[2], std::regex("IPv4," + iso + "," + iso + ",[0-9],127\\.0\\.0\\.1,yes," +
                                                   isoMillis + "," + isoMillis + ",unknown\r")))
      << rows[2];

  const e2e::RunResult json = sandbox.run({"-export", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  if (onPath("python3")) {
    e2e::writeFile(sandbox.work() + "/export.json", json.out);
    std::string parsed;
    EXPECT_EQ(runCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                    "print(len(d), d[0][\"family\"], d[1][\"fallback\"])' " +
                        sandbox.work() + "/export.json",
                    &parsed),
              0)
        << json.out;
    EXPECT_EQ(parsed, "2 IPv4 True\n");
  }

  // -turn leaves the history alone; -reset removes it with the rest.
  EXPECT_EQ(sandbox.run({"-turn"}).status, 0);
  EXPECT_EQ(linesOf(readFile(history)).size(), 6u);
  EXPECT_EQ(sandbox.run({"-reset"}).status, 0);
  EXPECT_FALSE(e2e::fileExists(history));
}

// Without a history (a monitor of an earlier version) the plain log the
// monitor wrote gives the same outages.
TEST(History, ThePlainLogOfAMonitorGivesAReportWithoutAHistory) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  sandbox.setPingFlaps("127.0.0.1", 1);
  const e2e::Process process = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(process.pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return contains(readFile(sandbox.state("log")), "Down for"); },
                           20));
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  e2e::waitExit(process.pid);
  ASSERT_EQ(std::remove(sandbox.state("history").c_str()), 0);
  ASSERT_EQ(sandbox.run({"-turn"}).status, 0);

  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_TRUE(std::regex_search(report.out, std::regex("\noutages +1\n"))) << report.out;
  EXPECT_TRUE(contains(report.out, "the times come from the plain logs")) << report.out;
  const e2e::RunResult csv = sandbox.run({"-export", "csv"});
  EXPECT_EQ(linesOf(csv.out).size(), 2u) << csv.out;
  EXPECT_TRUE(contains(csv.err, "plain logs, which hold local times")) << csv.err;
}

std::string t(long long when) { return std::to_string(when); }

// Berlin's autumn change (2026-10-25, 03:00 +02:00 back to 02:00 +01:00):
// a run over three days has a day of 25 hours, an outage across the hour
// that happens twice is one outage of its true length.
TEST(History, DaylightSavingChangeLosesAndDoublesNoHour) {
  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);  // creates the state directory
  const long long start = 1792792800;   // 2026-10-24 00:00 +02:00
  const long long change = 1792890000;  // 2026-10-25 03:00 +02:00, 01:00 UTC
  e2e::writeFile(sandbox.state("history"),
                 t(start) + "\tstart\t4\t192.0.2.1\n" + t(change - 1800) +
                     "\tdown\t4\t192.0.2.1\tno\n" + t(change + 1800) + "\tup\t4\t3600\t192.0.2.1\n" +
                     t(start + 3 * 86400 + 3600) + "\tstop\tTERM\n");
  e2e::RunOptions options;
  options.env["TZ"] = "Europe/Berlin";
  options.args = {"-report", "-by", "day", "-since", "2026-10-24", "-until", "2026-10-26"};
  const e2e::RunResult report = sandbox.run(options);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_TRUE(contains(report.out,
                       "Report from 2026-10-24 00:00:00 +02:00 to 2026-10-27 00:00:00 +01:00\n"))
      << report.out;
  EXPECT_TRUE(contains(report.out, "\nmonitored                         73:00:00\n")) << report.out;
  EXPECT_TRUE(contains(report.out,
                       "2026-10-25   25:00:00    00:00:00       1   01:00:00   01:00:00   96.000%      0"
                       "        -         -         -\n"))
      << report.out;
  options.args = {"-export", "csv"};
  EXPECT_TRUE(contains(sandbox.run(options).out,
                       "IPv4,2026-10-25T02:30:00+02:00,2026-10-25T02:30:00+01:00,3600,"))
      << sandbox.run(options).out;
}

TEST(History, BadInputGivesOneLineAndStatusOne) {
  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);
  e2e::writeFile(sandbox.state("history"),
                 "100\tstart\t4\tt\n150\talive\n140\talive\n160\tnonsense\n200\tstop\tTERM\n"
                 "300\tup\t4");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-report", "-since", "2026-03-02", "-until", "2026-03-01"},
       "kelvo: -since 2026-03-02 is not before -until 2026-03-01\n"},
      {{"-report", "-by", "fortnight"}, "kelvo: -by fortnight: unknown period (day, week or month)\n"},
      {{"-export", "xml"},
       "kelvo: -export xml: unknown format (csv, json, quality-csv or quality-json)\n"},
      {{"-export", "csv", "-until", "2026-13-01"},
       "kelvo: -until 2026-13-01: not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS], local time)\n"},
  };
  for (const auto& c : cases) {
    const e2e::RunResult run = sandbox.run(c.args);
    EXPECT_EQ(run.status, 1) << c.args[1];
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(contains(report.out, "\n3 lines skipped in " + sandbox.state("history") +
                                       " (cut, unknown or out of order)\n"))
      << report.out;
}

// A history of thirty days with an outage a day and a gap without a
// monitor, the page of it, and what Chromium shows of the page.
std::string monthOfHistory() {
  const long long start = 1772319600;  // 2026-03-01 00:00 +01:00
  std::string text = t(start) + "\tstart\t4,6\t192.0.2.1,2001:db8::1\n";
  for (int day = 0; day < 30; ++day) {
    const long long noon = start + day * 86400LL + 12 * 3600;
    if (day == 12) text += t(noon - 6 * 3600) + "\tstop\tTERM\n" + t(noon + 6 * 3600) +
                           "\tstart\t4,6\t192.0.2.1,2001:db8::1\n";
    if (day == 12) continue;
    const long long length = 60 + (day * 97) % 900;
    text += t(noon) + "\tdown\t4\t192.0.2.1\tyes\n" + t(noon + length) + "\tup\t4\t" + t(length) +
            "\t<b>192.0.2.1</b>\n";
    text += t(noon + 3600) + "\talive\n";
    if (day % 7 == 3)
      text += t(noon + 4000) + "\tdown\t6\t2001:db8::1\tno\n" + t(noon + 4120) +
              "\tup\t6\t120\t2001:db8::1\n";
  }
  return text + t(start + 30 * 86400LL - 3600) + "\tstop\tTERM\n";
}

TEST(ReportPage, RendersInARealBrowserWithWhatItMustShow) {
  e2e::Sandbox sandbox;
  const std::string chromium = e2e::browserCommand(sandbox);
  KELVO_REQUIRE_BROWSER(chromium);
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);
  e2e::writeFile(sandbox.state("history"), monthOfHistory());
  e2e::RunOptions options;
  options.env["TZ"] = "Europe/Berlin";
  options.args = {"-report", "-html", "report.html"};
  const e2e::RunResult run = sandbox.run(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = sandbox.work() + "/report.html";
  ASSERT_TRUE(e2e::fileExists(page));
  EXPECT_FALSE(contains(readFile(page), "<b>"));

  std::string dom;
  ASSERT_EQ(runCommand(chromium + " --dump-dom file://" + page + " 2>/dev/null", &dom), 0);
  // The parsed page holds the figures, one bar per day, the timeline rows
  // and the outages, the escaped target as text.
  EXPECT_TRUE(contains(dom, "<h1>Connection availability</h1>")) << dom.substr(0, 2000);
  EXPECT_TRUE(contains(dom, "2026-03-01 00:00:00 +01:00 to 2026-03-31 00:00:00 +02:00")) << dom;
  const auto count = [&dom](const std::string& part) {
    size_t n = 0;
    for (size_t at = dom.find(part); at != std::string::npos; at = dom.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<div class=\"bar\""), 60u);  // 30 days, two families
  EXPECT_EQ(count("<td>&lt;b&gt;192.0.2.1&lt;/b&gt;</td>"), 29u);
  EXPECT_TRUE(contains(dom, "<td class=\"big\">99.")) << dom;

  // The screenshot shows red for the outages and grey for the day without
  // a monitor, beside the green of the time up.
  if (!onPath("python3")) GTEST_SKIP() << "needs python3 to read the screenshot";
  const std::string png = sandbox.work() + "/report.png";
  ASSERT_EQ(runCommand(chromium + " --window-size=1100,1600 --hide-scrollbars --screenshot=" +
                      png + " file://" + page + " >/dev/null 2>&1"),
            0);
  std::string colours;
  const std::string source = __FILE__;
  const std::string reader = source.substr(0, source.rfind('/')) + "/png_colours.py";
  ASSERT_EQ(runCommand("python3 " + reader + " " + png, &colours), 0);
  // Counts of pixels of the page's red, green and grey.
  std::istringstream in(colours);
  long red = 0, green = 0, grey = 0;
  in >> red >> green >> grey;
  EXPECT_GT(red, 200) << colours;
  EXPECT_GT(green, 20000) << colours;
  EXPECT_GT(grey, 1000) << colours;
}

// The first group of pattern in text, or "".
std::string captured(const std::string& text, const std::string& pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : "";
}

// Two days of quality lines every five minutes, the evening of the second
// slow and losing a tenth, and an outage of 86 seconds on the first.
std::string twoDaysOfQuality() {
  const long long start = 1772319600;  // 2026-03-01 00:00 +01:00
  std::string text = t(start) + "\tstart\t4\t192.0.2.1,198.51.100.1\tmono=0\n";
  for (long long end = start + 300; end <= start + 2 * 86400 - 300; end += 300) {
    const long long mono = end - start;
    const long long hour = (mono - 300) % 86400 / 3600;
    const bool evening = mono > 86400 && hour >= 18 && hour < 22;
    text += t(end) + "\tquality\t4\t300\t60\t" + (evening ? "54" : "60") +
            (evening ? "\t30.000\t45.000\t48.000\t95.000" : "\t15.000\t20.000\t40.000\t80.000") +
            "\tmono=" + t(mono) + "\n";
    if (mono == 43200)
      text += t(end) + "\tdown\t4\t192.0.2.1\tyes\tmono=" + t(mono) + "\n" + t(end + 86) +
              "\tup\t4\t86\t192.0.2.1\tdrops=1\ttotal=86\trundrops=1\tmono=" + t(mono + 86) + "\n";
  }
  return text + t(start + 2 * 86400 - 300) + "\tstop\tTERM\tmono=" + t(2 * 86400 - 300) + "\n";
}

TEST(ReportPage, ShowsRoundTripsLossAndTheScaleInARealBrowser) {
  e2e::Sandbox sandbox;
  const std::string chromium = e2e::browserCommand(sandbox);
  KELVO_REQUIRE_BROWSER(chromium);
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);
  e2e::writeFile(sandbox.state("history"), twoDaysOfQuality());
  e2e::RunOptions options;
  options.env["TZ"] = "Europe/Berlin";
  const auto render = [&](const std::vector<std::string>& bounds, std::string* dom) {
    options.args = {"-report", "-html", "report.html", "-ip", "192.0.2.1", "-fbip", "198.51.100.1"};
    options.args.insert(options.args.end(), bounds.begin(), bounds.end());
    const e2e::RunResult run = sandbox.run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(runCommand(chromium + " --dump-dom file://" + sandbox.work() + "/report.html" +
                             " 2>/dev/null",
                         dom),
              0);
  };
  std::string dom;
  render({}, &dom);
  const auto count = [&dom](const std::string& part) {
    size_t n = 0;
    for (size_t at = dom.find(part); at != std::string::npos; at = dom.find(part, at + 1)) ++n;
    return n;
  };
  // A band and its lines for each day, on one scale above the largest
  // p95; a loss mark for each of the evening's 24 slots of ten minutes.
  EXPECT_EQ(count("<svg "), 2u) << dom;
  EXPECT_EQ(count("<path class=\"band\""), 2u);
  EXPECT_EQ(count("<rect "), 24u);
  EXPECT_TRUE(contains(dom, "the scale runs from 0 to 50 ms")) << dom;
  EXPECT_TRUE(contains(dom, "<td>Packet loss</td><td>0.835%</td>")) << dom;
  EXPECT_TRUE(contains(dom, "<td>2026-03-02</td>")) << dom;
  EXPECT_TRUE(contains(dom, "<td>1.673%</td><td>20.0 ms</td><td>48.0 ms</td>")) << dom;
  // The day of 99.9% stands down to the 99.9% mark, 40% of the bar.
  const std::string down = captured(dom, "<div class=\"dn\" style=\"height:([0-9.]+)%\"");
  ASSERT_FALSE(down.empty()) << dom;
  EXPECT_NEAR(std::stod(down), 40, 0.5);
  EXPECT_TRUE(contains(dom, "<span style=\"top:40%\">99.9%</span>")) << dom;
  EXPECT_TRUE(contains(dom, "<li>IPv4: target 192.0.2.1, fallback 198.51.100.1.</li>")) << dom;
  EXPECT_TRUE(contains(dom, "<div class=\"axis\"><span>2026-03-01 to 2026-03-02</span></div>"))
      << dom;

  // Shaded in the band's colour, the loss in red beside the outage's.
  if (onPath("python3")) {
    const std::string png = sandbox.work() + "/report.png";
    ASSERT_EQ(runCommand(chromium + " --window-size=1100,1400 --hide-scrollbars --screenshot=" +
                             png + " file://" + sandbox.work() + "/report.html >/dev/null 2>&1"),
              0);
    std::string colours;
    const std::string source = __FILE__;
    const std::string reader = source.substr(0, source.rfind('/')) + "/png_colours.py";
    ASSERT_EQ(runCommand("python3 " + reader + " " + png + " A9C1DC D93A2F", &colours), 0);
    std::istringstream in(colours);
    long band = 0, red = 0;
    in >> band >> red;
    EXPECT_GT(band, 3000) << colours;
    EXPECT_GT(red, 300) << colours;
  }

  // A report of one day names it once under its bar.
  render({"-since", "2026-03-02", "-until", "2026-03-02"}, &dom);
  EXPECT_TRUE(contains(dom, "<div class=\"axis\"><span>2026-03-02</span></div>")) << dom;
  EXPECT_EQ(count("<svg "), 1u);
}

// The wall clock stepped by an hour, back or forth, after the start and
// before an outage, during it, or after it: -check, the report and the
// export measure the run and the outage by the monotonic clock, so each
// gives the real lengths and the one outage, and no line is skipped.
struct ClockStepCase {
  long step;
  const char* moment;  // "before", "during" or "after" the outage
};

void PrintTo(const ClockStepCase& c, std::ostream* out) { *out << c.step << " s " << c.moment; }

class ClockStepReaders : public testing::TestWithParam<ClockStepCase> {};

long long secondsOf(const std::string& hms) {
  long long h = 0, m = 0, sec = 0;
  if (std::sscanf(hms.c_str(), "%lld:%lld:%lld", &h, &m, &sec) != 3) return -1;
  return h * 3600 + m * 60 + sec;
}

TEST_P(ClockStepReaders, CheckReportAndExportGiveTheRealLengths) {
#ifndef KELVO_CLOCK_SHIFT
  GTEST_SKIP() << "the clock shift library is built on Linux only";
#else
  const ClockStepCase c = GetParam();
  const std::string moment = c.moment;
  e2e::Sandbox sandbox;
  const std::string shift = sandbox.root() + "/shift";
  e2e::writeFile(shift, "0\n");
  const std::string config = e2e::writeQuickConfig(sandbox);
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.env["LD_PRELOAD"] = std::string(KELVO_CLOCK_SHIFT);
  options.env["KELVO_CLOCK_SHIFT_FILE"] = shift;
  // A sanitized kelvo would refuse a library loaded before its runtime.
  options.env["ASAN_OPTIONS"] = std::string("verify_asan_link_order=0");
  const auto began = std::chrono::steady_clock::now();
  const e2e::Process instance = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > 0; })) << instance.err();
  const auto stepClock = [&] { e2e::writeFile(shift, std::to_string(c.step) + "\n"); };
  const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  const std::string log = sandbox.state("log");

  pause(1000);
  if (moment == "before") stepClock();
  pause(1500);
  sandbox.setPingStatuses("127.0.0.1", "2\n");
  ASSERT_TRUE(e2e::waitFor([&] { return contains(readFile(log), "Connection down"); }))
      << instance.out();
  const auto down = std::chrono::steady_clock::now();
  pause(1500);
  if (moment == "during") stepClock();
  pause(1500);
  // -check itself runs on the true clock.
  const e2e::RunResult during = sandbox.run({"-check"});
  const double expected = 100 * (1 - e2e::secondsSince(down) / e2e::secondsSince(began));
  EXPECT_EQ(during.status, 2) << during.out;
  const std::string share = captured(during.out, "'availability_ipv4'=([0-9.]+)%");
  ASSERT_FALSE(share.empty()) << during.out;
  EXPECT_NEAR(std::stod(share), expected, 15) << during.out;
  sandbox.setPingStatuses("127.0.0.1", "0\n");
  ASSERT_TRUE(e2e::waitFor([&] { return contains(readFile(log), "Down for"); }));
  pause(1000);
  if (moment == "after") stepClock();
  pause(1500);
  EXPECT_EQ(sandbox.run({"-check"}).status, 0);
  const double run = e2e::secondsSince(began);
  ASSERT_TRUE(e2e::stopInstance(sandbox, instance.pid));
  const std::string tot = readFile(sandbox.state("tot"));
  ASSERT_EQ(tot.substr(0, 2), "1\n") << tot;
  const long long downSeconds = std::stoll(tot.substr(2));

  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_FALSE(contains(report.out, "skipped")) << report.out;
  EXPECT_TRUE(std::regex_search(report.out, std::regex("\noutages +1\n"))) << report.out;
  const long long monitored = secondsOf(captured(report.out, "\nmonitored +([0-9:]+)\n"));
  EXPECT_NEAR(static_cast<double>(monitored), run, 3) << report.out;
  EXPECT_EQ(secondsOf(captured(report.out, "\nunmonitored +([0-9:]+)\n")), 0) << report.out;
  EXPECT_EQ(secondsOf(captured(report.out, "\ndown, total +([0-9:]+)\n")), downSeconds)
      << report.out;
  const e2e::RunResult json = sandbox.run({"-export", "json"});
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(linesOf(json.out).size(), 3u) << json.out;
  EXPECT_TRUE(contains(json.out, "\"duration\": " + std::to_string(downSeconds) + ","))
      << json.out;
  EXPECT_FALSE(contains(json.out, "null")) << json.out;
  std::printf("wall clock stepped %+ld s %s an outage of %lld s in a run of %.1f s: -check %s%% "
              "(%.0f%% expected), report monitored %lld s and 1 outage, export 1 of %lld s\n",
              c.step, c.moment, downSeconds, run, share.c_str(), expected, monitored, downSeconds);
#endif
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepReaders,
                         ::testing::Values(ClockStepCase{-3600, "before"},
                                           ClockStepCase{-3600, "during"},
                                           ClockStepCase{-3600, "after"},
                                           ClockStepCase{3600, "before"},
                                           ClockStepCase{3600, "during"},
                                           ClockStepCase{3600, "after"}));

}  // namespace
