// The line quality as a user meets it: kelvo's real pings across a line
// with real loss and delay (tests/e2e/line_rig.h), and what the history,
// the report, the export, the metrics file and -check make of them; the
// hook variables of the last window; the quality window's refusals; and
// the page of a month of quality lines in a real browser.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "line_rig.h"

namespace {

using e2e::contains;
using e2e::readFile;

std::vector<std::string> fieldsOf(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.push_back("");
  return fields;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first group of pattern in text, or "".
std::string captured(const std::string& text, const std::string& pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : "";
}

double number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

// What the quality lines of one family in a history add up to.
struct Windows {
  int lines = 0;
  long long sent = 0;
  long long received = 0;
  std::vector<double> medians;
  double loss() const { return sent > 0 ? static_cast<double>(sent - received) / sent : -1; }
};

std::map<std::string, Windows> qualityOf(const std::string& history) {
  std::map<std::string, Windows> families;
  for (const std::string& line : linesOf(history)) {
    const std::vector<std::string> f = fieldsOf(line, '\t');
    if (f.size() < 10 || f[1] != "quality") continue;
    Windows& w = families[f[2]];
    ++w.lines;
    w.sent += std::stoll(f[4]);
    w.received += std::stoll(f[5]);
    if (!f[7].empty()) w.medians.push_back(std::stod(f[7]));
  }
  return families;
}

// A line that adds 60 ms to every round trip and drops every third echo
// request: the loss that the history, the report, the export and the
// metrics give lies within 2 points of what the target's kernel dropped,
// and their median round trip at or a little above the delay; -check judges it.
TEST(LineQuality, ARealLineWithLossAndDelayIsMeasuredEverywhere) {
  KELVO_REQUIRE_LINE_RIG();
  const int roundTrip = 60;
  e2e::LineRig rig({roundTrip, 3});
  ASSERT_EQ(rig.problem(), "");
  e2e::Sandbox sandbox;
  const std::string metrics = sandbox.work() + "/kelvo.prom";
  const std::string config = sandbox.writeConfig(
      std::string("ip=") + e2e::LineRig::kTarget4 + "\nfbip=" + e2e::LineRig::kFallback4 +
      "\nip6=" + e2e::LineRig::kTarget6 + "\ninterval=1\ndinterval=1\npint=0.2\npwait=1\n"
      "qualityWindow=10\nmetricsFile=" + metrics + "\n");
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd", "-q"};
  options.inChild = [&rig] {
    if (!rig.enterClient()) _exit(125);
  };
  const e2e::Process instance = sandbox.start(options);
  const std::string history = sandbox.state("history");
  // Four windows of each family, about 40 requests each.
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const auto windows = qualityOf(readFile(history));
        return windows.count("4") && windows.at("4").lines >= 4 && windows.count("6") &&
               windows.at("6").lines >= 4;
      },
      90))
      << readFile(history) << instance.out() << instance.err();

  const std::string during = readFile(metrics);
  const e2e::RunResult check = sandbox.run({"-check", "-w", "100,20%", "-c", "500,50%"});
  ASSERT_TRUE(e2e::stopInstance(sandbox, instance.pid));
  EXPECT_EQ(e2e::waitExit(instance.pid), 0);
  // The monitor's whole run, with what the stop wrote; no outage.
  const std::string text = readFile(history);
  EXPECT_FALSE(contains(text, "\tdown\t")) << text;
  const auto windows = qualityOf(text);

  // -check: a third lost (of the fourteen or so requests of the last
  // window, so 4 or 5 of them: 28.6% or 35.7%) is a WARNING, the round trip
  // not.
  EXPECT_EQ(check.status, 1) << check.out;
  const std::string figures = "\\(loss [2-4][0-9]\\.[0-9]{3}%, rta [5-7][0-9]\\.[0-9]{3} ms\\)";
  EXPECT_TRUE(std::regex_search(check.out, std::regex("^KELVO WARNING - IPv4 up " + figures +
                                                      ", IPv6 up " + figures + " \\|")))
      << check.out;
  EXPECT_TRUE(std::regex_search(
      check.out, std::regex("'rta_ipv6'=[5-7][0-9]\\.[0-9]{3}ms;100;500;0 "
                            "'pl_ipv6'=[2-4][0-9]\\.[0-9]{3}%;20;50;0;100\n$")))
      << check.out;

  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_EQ(report.status, 0) << report.err;
  const std::string reportLoss =
      captured(report.out, "\npacket loss +([0-9.]+)% +[0-9.]+%\n");
  const std::string reportLoss6 =
      captured(report.out, "\npacket loss +[0-9.]+% +([0-9.]+)%\n");
  const std::string reportMedian =
      captured(report.out, "\nround trip median +([0-9.]+) ms +[0-9.]+ ms\n");
  const e2e::RunResult csv = sandbox.run({"-export", "quality-csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  std::map<std::string, Windows> exported;
  for (const std::string& row : linesOf(csv.out)) {
    const std::vector<std::string> f = fieldsOf(row.substr(0, row.size() - 1), ',');
    if (f.size() != 10 || f[0] == "family") continue;
    Windows& w = exported[f[0]];
    ++w.lines;
    w.sent += std::stoll(f[3]);
    w.received += std::stoll(f[4]);
    if (!f[7].empty()) w.medians.push_back(std::stod(f[7]));
  }

  for (const char* digit : {"4", "6"}) {
    SCOPED_TRACE(std::string("IPv") + digit);
    const std::string family = std::string("IPv") + digit;
    const std::string label = std::string("ipv") + digit;
    const long long requests = rig.requests(digit[0] - '0');
    const long long dropped = rig.dropped(digit[0] - '0');
    ASSERT_GE(requests, 34);
    const double made = static_cast<double>(dropped) / static_cast<double>(requests);
    EXPECT_NEAR(made, 1.0 / 3, 0.02);
    ASSERT_TRUE(windows.count(digit));
    const Windows& w = windows.at(digit);
    // A probe that the stop cut short sent requests that no line counts.
    EXPECT_LE(w.sent, requests);
    EXPECT_GE(w.sent, requests - 2);
    EXPECT_NEAR(w.loss(), made, 0.02) << text;
    ASSERT_FALSE(w.medians.empty());
    // The delay the rig makes is a floor: a loaded machine adds to it (up to
    // a fifth of 60 ms under the sanitizers at a load of 30), never takes
    // from it; a median read from the wrong field lies far outside.
    for (const double median : w.medians) {
      EXPECT_GE(median, roundTrip * 0.98) << text;
      EXPECT_LE(median, roundTrip * 1.25) << text;
    }

    EXPECT_NEAR(number(digit[0] == '4' ? reportLoss : reportLoss6) / 100, made, 0.02)
        << report.out;
    ASSERT_TRUE(exported.count(family)) << csv.out;
    EXPECT_EQ(exported.at(family).lines, w.lines) << csv.out;
    EXPECT_NEAR(exported.at(family).loss(), made, 0.02) << csv.out;
    for (const double median : exported.at(family).medians) {
      EXPECT_GE(median, roundTrip * 0.98) << csv.out;
      EXPECT_LE(median, roundTrip * 1.25) << csv.out;
    }

    const double sent = number(captured(during, "\nkelvo_probe_packets_sent_total\\{family=\"" +
                                                    label + "\"\\} ([0-9]+)\n"));
    const double received =
        number(captured(during, "\nkelvo_probe_packets_received_total\\{family=\"" + label +
                                    "\"\\} ([0-9]+)\n"));
    ASSERT_GT(sent, 0) << during;
    EXPECT_NEAR((sent - received) / sent, 1.0 / 3, 0.02 + 1.0 / sent) << during;
    EXPECT_EQ(number(captured(during, "\nkelvo_rtt_seconds_count\\{family=\"" + label +
                                          "\"\\} ([0-9]+)\n")),
              received)
        << during;
    const double lastRtt = number(
        captured(during, "\nkelvo_last_rtt_seconds\\{family=\"" + label + "\"\\} ([0-9.]+)\n"));
    EXPECT_GE(lastRtt, roundTrip / 1000.0 * 0.98) << during;
    EXPECT_LE(lastRtt, roundTrip / 1000.0 * 1.5) << during;
    std::printf("IPv%s: %lld requests, %lld dropped by the kernel (%.1f%%); history %d windows, "
                "%lld sent, %.1f%% lost; report %s%%; export %.1f%%; metrics %.0f sent, %.1f%% "
                "lost; medians %.3f to %.3f ms for %d ms added\n",
                digit, requests, dropped, 100 * made, w.lines, w.sent, 100 * w.loss(),
                (digit[0] == '4' ? reportLoss : reportLoss6).c_str(),
                100 * exported.at(family).loss(), sent, 100 * (sent - received) / sent,
                *std::min_element(w.medians.begin(), w.medians.end()),
                *std::max_element(w.medians.begin(), w.medians.end()), roundTrip);
  }
  EXPECT_GE(number(reportMedian), roundTrip * 0.98) << report.out;
  EXPECT_LE(number(reportMedian), roundTrip * 1.25) << report.out;
}

// What iputils ping prints for two requests, one of them answered.
const char kHalfAnswered[] =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.040 ms\n"
    "\n--- 127.0.0.1 ping statistics ---\n"
    "2 packets transmitted, 1 received, 50% packet loss, time 1001ms\n"
    "rtt min/avg/max/mdev = 0.040/0.040/0.040/0.000 ms\n";

// The hooks learn the loss and the median round trip of the last window
// that ended, in their environment; before the first one they are not set.
TEST(LineQuality, HooksAreToldTheLastWindowsLossAndMedian) {
  e2e::Sandbox sandbox;
  const std::string down = sandbox.work() + "/down.env";
  const std::string up = sandbox.work() + "/up.env";
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\nqualityWindow=10\ngateway=none\n"
               "cmd4dn=env | grep '^KELVO_' | sort > " + down + "\n"
               "cmd4up=env | grep '^KELVO_' | sort > " + up + "\n");
  e2e::writeFile(sandbox.root() + "/fake/127.0.0.1.out", kHalfAnswered);
  // Down at once, back at the next check, before any window ended.
  sandbox.setPingStatuses("127.0.0.1", "2\n0\n");
  const e2e::Process process = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(process.pid, 0) << process.out() << process.err();
  const std::string history = sandbox.state("history");
  ASSERT_TRUE(e2e::waitFor([&] { return contains(readFile(history), "\tquality\t4\t"); }, 20))
      << readFile(history);
  const std::string before = readFile(up);
  sandbox.setPingStatuses("127.0.0.1", "2\n");
  // The hook has run when the history has the second down line.
  ASSERT_TRUE(e2e::waitFor([&] {
    const std::string text = readFile(history);
    return text.find("\tdown\t") != text.rfind("\tdown\t");
  })) << readFile(history);
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  EXPECT_FALSE(contains(before, "KELVO_LOSS")) << before;
  EXPECT_TRUE(contains(before, "KELVO_EVENT=up\n")) << before;
  const std::string after = readFile(down);
  EXPECT_TRUE(contains(after, "KELVO_EVENT=down\nKELVO_FAMILY=4\nKELVO_GATEWAY=\nKELVO_LOSS=50.000\n"
                              "KELVO_RTT_MEDIAN=0.040\nKELVO_TARGET=127.0.0.1\n"))
      << after;
}

// qualityWindow, in the file or as -qualitywindow, takes whole seconds
// from 10 to 86400; anything else refuses the start with a line naming it.
TEST(LineQuality, WindowsThatAreNotWholeSecondsFromTenTo86400AreRefused) {
  for (const std::string value : {"9", "86401", "0", "-300", "1.5", "abc", " 10", "100000"}) {
    for (const bool inFile : {false, true}) {
      e2e::Sandbox sandbox;
      std::vector<std::string> args = {"-ip", "127.0.0.1", "-nd"};
      if (inFile)
        args = {"-config", sandbox.writeConfig("ip=127.0.0.1\nqualityWindow=" + value + "\n"),
                "-nd"};
      else
        args.insert(args.end(), {"-qualitywindow", value});
      const e2e::RunResult result = sandbox.run(args);
      EXPECT_EQ(result.status, 1) << value << " " << inFile;
      EXPECT_EQ(result.out, "kelvo: the value of qualityWindow must be a whole number of seconds "
                            "from 10 to 86400, not '" + value + "'\n")
          << inFile;
      EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid"))) << value;
    }
  }
}

}  // namespace
