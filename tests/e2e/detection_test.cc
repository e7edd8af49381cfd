// When an outage is dated and how long a failed check lasts, with the
// system's real ping against the loopback of a private network namespace
// that the test takes down, and what the probe wait setting hands to ping.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

const std::string kSending = "Sending ICMP request to 127.0.0.1...\n";
const std::string kNoFallback = "No fallback ip specified. Assuming connection is unavailable.\n";

double wallNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The console as the test saw it grow: each line with the wall-clock
// moment it was first read. kelvo flushes every line it prints, so the
// moment is at most one poll after the line was written.
class Console {
 public:
  explicit Console(const e2e::Process& process) : process_(process) {}

  // Polls until a line equal to line (newline included) appears after the
  // first `after` lines; its index, or -1 when seconds passed first.
  int waitForLine(const std::string& line, size_t after, double seconds) {
    const double deadline = wallNow() + seconds;
    for (;;) {
      read();
      for (size_t i = after; i < lines_.size(); ++i)
        if (lines_[i] == line) return static_cast<int>(i);
      if (wallNow() > deadline) return -1;
      usleep(5000);
    }
  }
  // The last line before index that equals line, or -1.
  int lastBefore(int index, const std::string& line) const {
    for (int i = index - 1; i >= 0; --i)
      if (lines_[static_cast<size_t>(i)] == line) return i;
    return -1;
  }
  double seenAt(int index) const { return seen_[static_cast<size_t>(index)]; }
  size_t size() const { return lines_.size(); }

 private:
  void read() {
    const std::string text = process_.out();
    const double now = wallNow();
    while (consumed_ < text.size()) {
      const size_t end = text.find('\n', consumed_);
      if (end == std::string::npos) break;
      lines_.push_back(text.substr(consumed_, end + 1 - consumed_));
      seen_.push_back(now);
      consumed_ = end + 1;
    }
  }
  const e2e::Process& process_;
  std::vector<std::string> lines_;
  std::vector<double> seen_;
  size_t consumed_ = 0;
};

// The time of the first record "<family>: <what>: <asctime>" in the log,
// in seconds since the epoch, or -1.
long recordTime(const std::string& log, const std::string& what) {
  std::smatch found;
  if (!std::regex_search(log, found, std::regex("IPv4: " + what + ": ([^\n]+)\n"))) return -1;
  struct tm parts {};
  if (!strptime(found[1].str().c_str(), "%a %b %e %H:%M:%S %Y", &parts)) return -1;
  parts.tm_isdst = -1;
  return static_cast<long>(mktime(&parts));
}

// Runs kelvo in a network namespace of its own, set up by the commands.
e2e::RunOptions inPrivateNetwork(const std::vector<std::string>& args, const char* commands) {
  e2e::RunOptions options;
  options.args = args;
  options.inChild = [commands] {
    if (unshare(CLONE_NEWNET) != 0 || std::system(commands) != 0) _exit(125);
  };
  return options;
}

TEST(RealPingDetection, DropIsDatedByTheStartOfTheCheckThatFailed) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  // A failed check lasts about 2.5 s here (two requests 0.5 s apart, then
  // 2 s for the last reply): long enough that a record made when the check
  // ended would read at least a second later than one made when it began.
  const int interval = 2;
  const std::string config = sandbox.writeConfig(
      "ip=127.0.0.1\ninterval=" + std::to_string(interval) + "\ndinterval=1\npint=0.5\npwait=2\n");
  const e2e::Process process = sandbox.start(inPrivateNetwork({"-config", config, "-nd"}, "ip link set lo up"));
  Console console(process);
  ASSERT_GE(console.waitForLine(kSending, 1, 10), 0) << process.out() << process.err();

  const double down = wallNow();
  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo down"), 0);
  const int failed = console.waitForLine(kNoFallback, 0, interval + 1 + 4);
  ASSERT_GE(failed, 0) << process.out();
  const int check = console.lastBefore(failed, kSending);
  ASSERT_GE(check, 0) << process.out();
  ASSERT_GE(console.seenAt(failed) - console.seenAt(check), 2.0) << process.out();
  ASSERT_TRUE(e2e::waitFor(
      [&] { return recordTime(readFile(sandbox.state("log")), "Connection down") > 0; }, 2))
      << readFile(sandbox.state("log"));
  const long recordedDown = recordTime(readFile(sandbox.state("log")), "Connection down");
  // The check's own moment is taken just before its line is printed, and
  // may precede the link's fall by the few milliseconds before ping sent
  // its first request.
  EXPECT_LE(recordedDown, static_cast<long>(std::floor(console.seenAt(check))));
  EXPECT_LE(recordedDown, static_cast<long>(std::floor(console.seenAt(failed))));
  EXPECT_GE(recordedDown, static_cast<long>(std::floor(down)) - 1);
  EXPECT_LE(recordedDown, static_cast<long>(down) + interval + 2);

  // The return is dated by the probe that got the answer.
  const double up = wallNow();
  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo up"), 0);
  const int back = console.waitForLine("Got ICMP reply from 127.0.0.1.. Connection available!\n",
                                       static_cast<size_t>(failed), 2.5 + 1 + 3);
  ASSERT_GE(back, 0) << process.out();
  const int answered = console.lastBefore(back, kSending);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return readFile(sandbox.state("log")).find("\tDown for: ") != std::string::npos; },
      2));
  const std::string log = readFile(sandbox.state("log"));
  const long recordedUp = recordTime(log, "connection up");
  EXPECT_GE(recordedUp, static_cast<long>(std::floor(up)) - 1) << log;
  EXPECT_LE(recordedUp, static_cast<long>(std::floor(console.seenAt(answered)))) << log;
  std::smatch length;
  ASSERT_TRUE(std::regex_search(log, length, std::regex("\tDown for: 00:00:(\\d\\d)\n"))) << log;
  EXPECT_LE(std::abs(std::stol(length[1].str()) - (recordedUp - recordedDown)), 1) << log;
}

TEST(RealPingDetection, ProbeWaitOfOneSecondEndsAFailedCheckWithinFour) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  // A loopback that never came up has no route, and ping gives up at once;
  // one taken down keeps its routes, and its requests go unanswered.
  const e2e::Process process = sandbox.start(inPrivateNetwork(
      {"-ip", "127.0.0.1", "-pwait", "1", "-nd"}, "ip link set lo up && ip link set lo down"));
  Console console(process);
  const int sent = console.waitForLine(kSending, 0, 5);
  ASSERT_GE(sent, 0) << process.out() << process.err();
  const int failed = console.waitForLine(kNoFallback, static_cast<size_t>(sent), 8);
  ASSERT_EQ(failed, sent + 1) << process.out();
  const double took = console.seenAt(failed) - console.seenAt(sent);
  EXPECT_LT(took, 4.0);
  // Two requests a second apart went out and were waited for: ping did not
  // give up at once on an unreachable network.
  EXPECT_GE(took, 1.5);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return readFile(sandbox.state("errors")).find("2 packets transmitted, 0 received") !=
                   std::string::npos; },
      2))
      << readFile(sandbox.state("errors"));
}

// An edge of an outage as the history has it: its whole second and the
// moment after which it lies.
struct Edge {
  bool found = false;
  long time = 0;
  bool bounded = false;
  double after = 0;
};

// The first "down" or "up" line of the family (4 or 6) in the history.
Edge edgeOf(const std::string& history, const std::string& kind, char family) {
  Edge edge;
  std::smatch found;
  const std::regex line("(^|\n)(\\d+)\t" + kind + "\t" + family + "\t[^\n]*");
  if (!std::regex_search(history, found, line)) return edge;
  edge.found = true;
  edge.time = std::stol(found[2].str());
  std::smatch after;
  const std::string text = found[0].str();
  if (std::regex_search(text, after, std::regex("\tafter=(\\d+\\.\\d{3})"))) {
    edge.bounded = true;
    edge.after = std::stod(after[1].str());
  }
  return edge;
}

// Loopback traffic of the families given dropped on arrival, and taken
// back: a line that goes silent, without the error a down link gives ping.
// The moments before and after the rules changed.
struct Cut {
  double before = 0;
  double after = 0;
};

Cut changeLine(pid_t pid, const e2e::Sandbox& sandbox, const std::string& families) {
  const std::string rules = sandbox.work() + "/cut.nft";
  e2e::writeFile(rules, families.empty()
                            ? "delete table inet kelvo_cut\n"
                            : "table inet kelvo_cut {\n  chain input {\n    type filter hook "
                              "input priority 0;\n    meta nfproto { " +
                                  families + " } drop\n  }\n}\n");
  Cut cut;
  cut.before = wallNow();
  EXPECT_EQ(e2e::inNetworkOf(pid, "sh -c 'PATH=$PATH:/usr/sbin:/sbin; nft -f " + rules + "'"), 0);
  cut.after = wallNow();
  return cut;
}

// The edge lies in its bounds: after the moment it gives and no later than
// its recorded second.
void expectEdgeAround(const Edge& edge, const Cut& truth, const std::string& what) {
  ASSERT_TRUE(edge.found) << what;
  ASSERT_TRUE(edge.bounded) << what;
  EXPECT_LT(edge.after, truth.after) << what;
  EXPECT_LT(truth.before, edge.time + 1) << what;
}

bool nftInstalled() { return std::system("PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null") == 0; }

const char kBothFamilies[] =
    "ip=127.0.0.1\nfbip=127.0.0.2\nip6=::1\nfbip6=2001:db8::2\ninterval=2\ndinterval=1\npint=0.5\n"
    "pwait=1\n";
const char kLoopbackOfBoth[] = "ip link set lo up && ip -6 addr add 2001:db8::2/128 dev lo nodad";

struct CutCase {
  const char* name;
  bool ipv4;
  bool ipv6;
};

class FamiliesCut : public ::testing::TestWithParam<CutCase> {};

// One family's line or both go silent for 7 s. Each family that was cut
// has its outage with both edges inside their bounds, dated by its own
// probes: the drop within one round of 2.5 s of the cut, the return within
// the 2 s a failing round can hold it back (were IPv4 and IPv6 checked one
// after the other, IPv6's check would add its 3 s to IPv4's round). A
// family cut at the same moment as the other is dated in the same second.
// The family that was not cut records nothing, not even a silent target.
TEST_P(FamiliesCut, EachFamilyIsDatedByItsOwnProbes) {
  KELVO_REQUIRE_NAMESPACES();
  if (!nftInstalled()) GTEST_SKIP() << "needs nft (scripts/ensure-deps test installs it)";
  const CutCase& c = GetParam();
  e2e::Sandbox sandbox;
  const e2e::Process process = sandbox.start(
      inPrivateNetwork({"-config", sandbox.writeConfig(kBothFamilies), "-nd"}, kLoopbackOfBoth));
  Console console(process);
  ASSERT_GE(console.waitForLine("Sending ICMP request to ::1...\n", 0, 10), 0)
      << process.out() << process.err();
  const std::string history = sandbox.state("history");
  const char families[2] = {'4', '6'};
  const bool cut[2] = {c.ipv4, c.ipv6};
  const auto all = [&](const char* kind) {
    for (int i = 0; i < 2; ++i)
      if (cut[i] && !edgeOf(readFile(history), kind, families[i]).found) return false;
    return true;
  };

  const Cut down = changeLine(process.pid, sandbox, c.ipv4 && c.ipv6 ? "ipv4, ipv6" : c.ipv4 ? "ipv4" : "ipv6");
  ASSERT_TRUE(e2e::waitFor([&] { return all("down"); }, 7)) << readFile(history) << process.out();
  ASSERT_TRUE(e2e::waitFor([&] { return wallNow() > down.before + 7; }, 8));
  const Cut up = changeLine(process.pid, sandbox, "");
  ASSERT_TRUE(e2e::waitFor([&] { return all("up"); }, 6)) << readFile(history) << process.out();
  const std::string text = readFile(history);
  Edge downs[2];
  Edge ups[2];
  for (int i = 0; i < 2; ++i) {
    const std::string family = std::string("IPv") + families[i];
    downs[i] = edgeOf(text, "down", families[i]);
    ups[i] = edgeOf(text, "up", families[i]);
    if (!cut[i]) {
      EXPECT_FALSE(downs[i].found) << family << "\n" << text;
      EXPECT_EQ(text.find(std::string("\tsilent\t") + families[i]), std::string::npos) << text;
      continue;
    }
    expectEdgeAround(downs[i], down, family + " down\n" + text);
    expectEdgeAround(ups[i], up, family + " up\n" + text);
    EXPECT_LE(downs[i].time - down.before, 2.5 + 1) << family << "\n" << text;
    EXPECT_LE(ups[i].time - up.before, 2 + 1) << family << "\n" << text;
  }
  if (c.ipv4 && c.ipv6) {
    EXPECT_LE(std::abs(downs[0].time - downs[1].time), 1) << text;
    EXPECT_LE(std::abs(ups[0].time - ups[1].time), 1) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(RealPing, FamiliesCut,
                         ::testing::Values(CutCase{"Both", true, true}, CutCase{"IPv4", true, false},
                                           CutCase{"IPv6", false, true}),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// A cut that silences the target's requests and ends before the fallback
// is asked is no outage: the history keeps it as a silent target, and the
// report counts it. The check after the one the cut begins behind (0.5 s
// of requests, then 2 s of waiting) begins 2.5 s after it; the line comes
// back 1.2 s into that check, after its target's requests and before its
// fallback's.
TEST(RealPingDetection, ACutShorterThanTheFallbacksConfirmationIsASilentTarget) {
  KELVO_REQUIRE_NAMESPACES();
  if (!nftInstalled()) GTEST_SKIP() << "needs nft (scripts/ensure-deps test installs it)";
  e2e::Sandbox sandbox;
  const std::string config = sandbox.writeConfig(
      "ip=127.0.0.1\nfbip=127.0.0.2\ninterval=2\ndinterval=1\npint=0.5\npwait=2\n");
  const e2e::Process process =
      sandbox.start(inPrivateNetwork({"-config", config, "-nd"}, "ip link set lo up"));
  Console console(process);
  const int first = console.waitForLine(kSending, 0, 10);
  ASSERT_GE(first, 0) << process.out() << process.err();
  ASSERT_TRUE(e2e::waitFor([&] { return wallNow() > console.seenAt(first) + 1; }, 2));
  changeLine(process.pid, sandbox, "ipv4");
  const int silenced = console.waitForLine(kSending, static_cast<size_t>(first) + 1, 3);
  ASSERT_GE(silenced, 0) << process.out();
  ASSERT_TRUE(e2e::waitFor([&] { return wallNow() > console.seenAt(silenced) + 1.2; }, 2));
  changeLine(process.pid, sandbox, "");
  ASSERT_GE(console.waitForLine("Got reply from 127.0.0.2\n", static_cast<size_t>(silenced), 4), 0)
      << process.out();
  EXPECT_EQ(console.lastBefore(static_cast<int>(console.size()), kSending), silenced)
      << process.out();
  ASSERT_TRUE(e2e::waitFor(
      [&] { return readFile(sandbox.state("history")).find("\tsilent\t") != std::string::npos; }, 2));
  const std::string history = readFile(sandbox.state("history"));
  EXPECT_TRUE(std::regex_search(history, std::regex("\n\\d+\tsilent\t4\t127\\.0\\.0\\.1\t[23]\tmono=\\d+\n")))
      << history;
  EXPECT_EQ(history.find("\tdown\t"), std::string::npos) << history;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("log")) &&
               e2e::contains(readFile(sandbox.state("log")), "Connection down"));
  const e2e::RunResult report = sandbox.run({"-report"});
  EXPECT_TRUE(e2e::contains(report.out, "\noutages                                  0\n"
                                        "target silent                            1\n"))
      << report.out;
}

TEST(ProbeWait, ReachesPingAndPing6AsTheirReplyWait) {
  const struct {
    std::string config;
    std::vector<std::string> args;
    std::string wait;  // what stands between the packet interval and -n
  } cases[] = {
      {"", {}, ""},
      {"pwait=1\n", {}, " -W 1"},
      {"", {"-pwait", "9999"}, " -W 9999"},
      {"pwait=5\n", {"-pwait", "1"}, " -W 1"},
  };
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    sandbox.installFakePing();
    std::vector<std::string> args = {
        "-config", sandbox.writeConfig("ip=127.0.0.1\nip6=::1\n" + c.config), "-nd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Process process = sandbox.start(args);
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) >= 2; }))
        << process.out() << process.err();
    // Both families' probes start at once, in either order.
    const std::string calls = sandbox.pingCalls();
    const size_t first = calls.find('\n');
    const size_t second = calls.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << calls;
    std::vector<std::string> started = {calls.substr(0, first),
                                        calls.substr(first + 1, second - first - 1)};
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"ping -i 1.0" + c.wait + " -n -c 2 127.0.0.1",
                                                 "ping6 -i 1.0" + c.wait + " -n -c 2 ::1"}))
        << c.config;
  }
}

TEST(ProbeWait, ValuesThatAreNotWholeSecondsFromOneTo9999AreRefused) {
  for (const std::string value : {"0", "-1", "1.5", "abc", "10000", " 1"}) {
    for (const bool inFile : {false, true}) {
      e2e::Sandbox sandbox;
      std::vector<std::string> args = {"-ip", "127.0.0.1", "-nd"};
      if (inFile)
        args = {"-config", sandbox.writeConfig("ip=127.0.0.1\npwait=" + value + "\n"), "-nd"};
      else
        args.insert(args.end(), {"-pwait", value});
      const e2e::RunResult result = sandbox.run(args);
      EXPECT_EQ(result.status, 1) << value << " " << inFile;
      EXPECT_EQ(result.out, "kelvo: the value of pwait must be a whole number of seconds from 1 "
                            "to 9999, not '" + value + "'\n")
          << inFile;
      EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid"))) << value;
    }
  }
}

}  // namespace
