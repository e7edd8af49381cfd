// Where the fault of an outage lies, found with real ping through a real
// network: the monitor runs in the machine of tests/e2e/topology.h, and
// each fault is made where it belongs (the upstream link cut, the router
// stopped, the machine's own interface taken down, the name service gone
// silent). Each cause shows in the history, -export csv, the hooks'
// environment and the metrics, and the page of the run renders in headless
// Chromium with its evidence; a page of every cause, a contract and
// hostile record text renders with all of it as text.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "topology.h"

namespace {

using e2e::contains;
using e2e::readFile;
using e2e::TopologyAddresses;
using Clock = std::chrono::steady_clock;

// The targets the monitor is given: addresses, or names that the hosts
// file gives addresses until the case takes them away.
struct Targets {
  std::string target4, fallback4, target6, fallback6;
};

const Targets kAddresses = {TopologyAddresses::target4, TopologyAddresses::fallback4,
                            TopologyAddresses::target6, TopologyAddresses::fallback6};
const Targets kNames = {"kelvo-target.test", "kelvo-fallback.test", "kelvo-target6.test",
                        "kelvo-fallback6.test"};

std::string hostsFile(bool withTargets) {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  if (withTargets)
    hosts += std::string(TopologyAddresses::target4) + " " + kNames.target4 + "\n" +
             TopologyAddresses::fallback4 + " " + kNames.fallback4 + "\n" +
             TopologyAddresses::target6 + " " + kNames.target6 + "\n" +
             TopologyAddresses::fallback6 + " " + kNames.fallback6 + "\n";
  return hosts;
}

struct FaultCase {
  const char* cause;
  bool byName;
  // The gateway each family's down line names; "" for none.
  const char* gateway4;
  const char* gateway6;
  // Makes the fault (true) or repairs it (false).
  std::function<bool(e2e::Topology&, const e2e::Sandbox&, bool)> fault;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.cause; }

const char kGateway6[] = "fe80::1%m0";

const FaultCase kFaults[] = {
    {"provider", false, TopologyAddresses::gateway4, kGateway6,
     [](e2e::Topology& t, const e2e::Sandbox&, bool on) { return t.cutUpstream(on); }},
    {"local", false, TopologyAddresses::gateway4, kGateway6,
     [](e2e::Topology& t, const e2e::Sandbox&, bool on) { return t.stopRouter(on); }},
    {"link", false, "", "",
     [](e2e::Topology& t, const e2e::Sandbox&, bool on) { return t.setMachineLink(!on); }},
    // The names vanish from the hosts file; the name server, which never
    // answers, is left.
    {"dns", true, TopologyAddresses::gateway4, kGateway6,
     [](e2e::Topology&, const e2e::Sandbox& sandbox, bool on) {
       e2e::writeFile(sandbox.etcUpper() + "/hosts", hostsFile(!on));
       return true;
     }},
};

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (contains(line, part)) lines.push_back(line);
  return lines;
}

// The value of one sample of the metrics file, "" when it has none.
std::string sample(const std::string& metrics, const std::string& series) {
  const size_t at = metrics.find("\n" + series + " ");
  if (at == std::string::npos) return "";
  const size_t begin = at + series.size() + 2;
  return metrics.substr(begin, metrics.find('\n', begin) - begin);
}

std::string regexQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class FaultCause : public testing::TestWithParam<FaultCase> {};

// One outage of both families through the fault of the case, with real
// ping every two seconds (pint 1, pwait 1). The time from the console's
// "Connection broken." to the down record is the decision's, printed for
// the README.
TEST_P(FaultCause, ShowsInTheHistoryExportHooksMetricsAndPage) {
  KELVO_REQUIRE_NAMESPACES();
  const FaultCase& c = GetParam();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  const bool six = topology.ipv6();
  e2e::Sandbox sandbox;
  const Targets& targets = c.byName ? kNames : kAddresses;
  if (c.byName) {
    e2e::writeFile(sandbox.etcUpper() + "/nsswitch.conf", "hosts: files dns\n");
    e2e::writeFile(sandbox.etcUpper() + "/hosts", hostsFile(true));
    e2e::writeFile(sandbox.etcUpper() + "/resolv.conf", e2e::Topology::silentResolvConf() +
                                                            "options timeout:1 attempts:1\n");
  }
  const std::string work = sandbox.work();
  e2e::writeFile(work + "/hook.sh", "env | grep '^KELVO_' | sort > \"$1\"\n");
  std::string config = "ip=" + targets.target4 + "\nfbip=" + targets.fallback4 +
                       "\ninterval=2\ndinterval=2\npwait=1\nsla=99.9\nmetricsFile=" + work +
                       "/kelvo.prom\n";
  if (six) config += "ip6=" + targets.target6 + "\nfbip6=" + targets.fallback6 + "\n";
  for (const char* hook : {"cmd4dn", "cmd4up", "cmd6dn", "cmd6up"})
    config += std::string(hook) + "=sh " + work + "/hook.sh " + work + "/" + hook + ".env\n";
  const std::string configFile = sandbox.writeConfig(config);
  e2e::RunOptions options;
  options.args = {"-config", configFile, "-nd"};
  options.inChild = [&topology] {
    if (!topology.enterMachine()) _exit(125);
  };
  const e2e::Process process = sandbox.start(options);
  const std::string log = sandbox.state("log");
  const std::string lastSending =
      "Sending ICMP request to " + (six ? targets.target6 : targets.target4) + "...\n";
  ASSERT_TRUE(e2e::waitFor([&] { return count(process.out(), lastSending) >= 2; }, 20))
      << process.out() << process.err();

  const Clock::time_point faultAt = Clock::now();
  ASSERT_TRUE(c.fault(topology, sandbox, true)) << topology.error();
  // When each family's fallback was found silent, and when its down
  // record followed.
  const std::string broken[2] = {targets.fallback4 + " is not responding. Connection broken.\n",
                                 targets.fallback6 + " is not responding. Connection broken.\n"};
  const char* const downs[2] = {"IPv4: Connection down: ", "IPv6: Connection down: "};
  Clock::time_point brokenAt[2], downAt[2];
  bool seenBroken[2] = {false, false}, seenDown[2] = {false, false};
  const int families = six ? 2 : 1;
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const std::string out = process.out();
        const std::string text = readFile(log);
        const Clock::time_point now = Clock::now();
        bool all = true;
        for (int i = 0; i < families; ++i) {
          if (!seenBroken[i] && contains(out, broken[i])) {
            seenBroken[i] = true;
            brokenAt[i] = now;
          }
          if (!seenDown[i] && contains(text, downs[i])) {
            seenDown[i] = true;
            downAt[i] = now;
          }
          all = all && seenDown[i];
        }
        return all;
      },
      60))
      << readFile(log) << process.out();
  ASSERT_TRUE(c.fault(topology, sandbox, false)) << topology.error();
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const std::string causes = readFile(sandbox.state("causes"));
        return contains(causes, "4 counted 1\n") && (!six || contains(causes, "6 counted 1\n"));
      },
      40))
      << readFile(log) << process.out();
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));

  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  std::printf("cause %s: decided in %.2f s (IPv4)", c.cause, seconds(brokenAt[0], downAt[0]));
  if (six) std::printf(", %.2f s (IPv6)", seconds(brokenAt[1], downAt[1]));
  std::printf("; the IPv4 down record %.1f s after the fault\n", seconds(faultAt, downAt[0]));

  const std::string cause = c.cause;
  const std::string gateways[2] = {c.gateway4, c.gateway6};
  const std::string askedTargets[2] = {targets.target4, targets.target6};
  const e2e::RunResult csv = sandbox.run({"-config", configFile, "-export", "csv"});
  const std::string metrics = readFile(work + "/kelvo.prom");
  for (int i = 0; i < families; ++i) {
    SCOPED_TRACE(i == 0 ? "IPv4" : "IPv6");
    const std::string digit = i == 0 ? "4" : "6";
    const std::string label = i == 0 ? "ipv4" : "ipv6";
    const std::string name = i == 0 ? "IPv4" : "IPv6";
    // The history's down line: the cause, and the gateway as it was asked.
    const std::vector<std::string> downLines =
        linesWith(readFile(sandbox.state("history")), "\tdown\t" + digit + "\t");
    ASSERT_EQ(downLines.size(), 1u) << readFile(sandbox.state("history"));
    const std::string tags = "\tcause=" + cause +
                             (gateways[i].empty() ? "" : "\tgateway=" + regexQuoted(gateways[i]));
    EXPECT_TRUE(std::regex_match(
        downLines[0], std::regex("\\d+\tdown\t" + digit + "\t" + regexQuoted(askedTargets[i]) +
                                 "\tyes" + tags + "\tafter=\\d+\\.\\d{3}\tmono=\\d+")))
        << downLines[0];
    // The export's last column, after the bounds of the edges.
    const std::vector<std::string> rows = linesWith(csv.out, name + ",");
    ASSERT_EQ(rows.size(), 1u) << csv.out;
    EXPECT_TRUE(std::regex_match(rows[0], std::regex(".*,yes,[^,]+,[^,]+," + cause + "\r")))
        << rows[0];
    // Both hooks of the family were told.
    for (const char* event : {"dn", "up"}) {
      const std::string env = readFile(work + "/cmd" + digit + event + ".env");
      EXPECT_TRUE(contains(env, "KELVO_CAUSE=" + cause + "\n")) << event << "\n" << env;
      EXPECT_TRUE(contains(env, "KELVO_GATEWAY=" + gateways[i] + "\n")) << event << "\n" << env;
    }
    // The counters by cause, and the gateway's answer.
    EXPECT_EQ(sample(metrics, "kelvo_outages_by_cause_total{family=\"" + label + "\",cause=\"" +
                                  cause + "\"}"),
              "1")
        << metrics;
    EXPECT_NE(sample(metrics, "kelvo_down_seconds_by_cause_total{family=\"" + label +
                                  "\",cause=\"" + cause + "\"}"),
              "0")
        << metrics;
    const std::string gatewayUp = cause == "link" ? "" : cause == "local" ? "0" : "1";
    EXPECT_EQ(sample(metrics, "kelvo_gateway_up{family=\"" + label + "\"}"), gatewayUp)
        << metrics;
  }

  // The page of the run, as a browser makes it.
  const std::string browser = e2e::browserCommand(sandbox);
  KELVO_REQUIRE_BROWSER(browser);
  const e2e::RunResult report =
      sandbox.run({"-config", configFile, "-report", "-html", "page.html"});
  ASSERT_EQ(report.status, 0) << report.err;
  std::string dom;
  ASSERT_EQ(e2e::runCommand(browser + " --dump-dom file://" + work + "/page.html 2>/dev/null", &dom),
            0);
  EXPECT_EQ(count(dom, "<td>" + cause + "</td></tr>"), static_cast<size_t>(families)) << dom;
  EXPECT_EQ(count(dom, ", cause: " + cause + "</h3>"), static_cast<size_t>(families)) << dom;
  EXPECT_TRUE(contains(dom, "<tr><th>Target</th><td>" + targets.target4 + "</td></tr>")) << dom;
  EXPECT_TRUE(contains(dom, "<tr><th>Gateway asked</th><td>" +
                                (gateways[0].empty() ? "none" : gateways[0]) + "</td></tr>"))
      << dom;
  // What the IPv4 probes printed: the target's ping (without a link, or
  // of a name the resolver never answered), and the gateway's when it
  // was asked.
  const std::string printed = cause == "link" ? "ping: connect: Network is unreachable\n"
                              : c.byName      ? "ping: " + targets.target4 + ": "
                                         : "PING " + targets.target4 + " (" + targets.target4 + ")";
  EXPECT_TRUE(contains(dom, printed)) << dom;
  if (!gateways[0].empty()) {
    EXPECT_TRUE(contains(dom, "PING " + gateways[0] + " (" + gateways[0] + ")")) << dom;
  }
  EXPECT_TRUE(contains(dom, "Every 2 s (every ")) << dom;
  EXPECT_TRUE(contains(dom, "decides once where the fault lies")) << dom;
  // A short run with an outage misses 99.9 counting every outage; the
  // provider's share misses it only when the fault was the provider's.
  const bool providers = cause == "provider" || cause == "dns";
  EXPECT_TRUE(std::regex_search(
      dom, std::regex("<td>IPv4</td><td>[0-9.]+%</td><td class=\"missed\">not met</td><td>"
                      "[0-9.]+%</td><td class=\"" +
                      std::string(providers ? "missed\">not met" : "met\">met") + "</td>")))
      << dom;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultCause, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.cause);
                         });

std::string t(long long when) { return std::to_string(when); }

// A month of every cause, a contract, and records whose text would be
// markup: the browser shows all of it as text, each outage with its
// evidence, at most twenty lines of it.
TEST(FaultPage, ShowsEveryCauseTheContractAndEvidenceAsText) {
  e2e::Sandbox sandbox;
  const std::string browser = e2e::browserCommand(sandbox);
  KELVO_REQUIRE_BROWSER(browser);
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);  // creates the state directory
  const long long march = 1772323200;        // 2026-03-01 00:00 UTC
  std::string history = t(march) + "\tstart\t4,6\t203.0.113.1,203.0.113.2,2001:db8:ff::1\n";
  std::string errors;
  const struct {
    char family;
    const char* tags;
    long long seconds;
    std::string record;
  } outages[] = {
      {'4', "\tcause=link", 300, "PING 203.0.113.1\nconnect: Network is unreachable\n"},
      {'4', "\tcause=local\tgateway=<b>192.0.2.1</b>", 600, "<script>alert(1)</script>\n"},
      {'4', "\tcause=dns\tgateway=192.0.2.1", 60, "ping: kelvo-target.test: failure\n"},
      {'4', "\tcause=provider\tgateway=192.0.2.1", 1200, ""},
      {'4', "", 30, "<img src=x onerror=alert(2)>\n"},
      {'6', "\tcause=provider\tgateway=fe80::1%m0", 90, ""},
  };
  long long at = march;
  for (const auto& o : outages) {
    at += 86400;
    const std::string target = o.family == '4' ? "203.0.113.1" : "2001:db8:ff::1";
    history += t(at) + "\tdown\t" + o.family + "\t" + target + "\t" + (o.family == '4' ? "yes" : "no") +
               o.tags + "\n" + t(at + o.seconds) + "\tup\t" + o.family + "\t" +
               t(o.seconds) + "\t" + target + "\n";
    std::string record = o.record;
    // The provider's records run longer than the page shows.
    if (record.empty())
      for (int line = 1; line <= 30; ++line) record += "reply line " + std::to_string(line) + "\n";
    // Written two seconds into the outage, its time as the monitor writes
    // it: local time, which is UTC in the sandbox.
    const time_t when = static_cast<time_t>(at + 2);
    struct tm fields;
    gmtime_r(&when, &fields);
    char text[64];
    strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &fields);
    errors += std::string(o.family == '4' ? "[IPv4] " : "[IPv6] ") + text + "\n" + record + "\n";
  }
  history += t(march + 35 * 86400) + "\tstop\tTERM\n";
  e2e::writeFile(sandbox.state("history"), history);
  e2e::writeFile(sandbox.state("errors"), errors);
  e2e::RunOptions options;
  options.args = {"-sla", "99.95", "-report", "-html", "page.html"};
  const e2e::RunResult run = sandbox.run(options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = readFile(sandbox.work() + "/page.html");
  EXPECT_FALSE(contains(page, "<script")) << page;
  EXPECT_FALSE(contains(page, "<img")) << page;
  EXPECT_FALSE(contains(page, "<b>")) << page;

  std::string dom;
  ASSERT_EQ(e2e::runCommand(browser + " --dump-dom file://" + sandbox.work() + "/page.html "
                                      "2>/dev/null",
                            &dom),
            0);
  // The browser made no element of a record's or a gateway's text.
  for (const char* element : {"<script", "<img", "<b>"})
    EXPECT_FALSE(contains(dom, element)) << element << "\n" << dom;
  EXPECT_TRUE(contains(dom, "<pre>&lt;script&gt;alert(1)&lt;/script&gt;\n</pre>")) << dom;
  EXPECT_TRUE(contains(dom, "<pre>&lt;img src=x onerror=alert(2)&gt;\n</pre>")) << dom;
  EXPECT_TRUE(contains(dom, "The gateway &lt;b&gt;192.0.2.1&lt;/b&gt; did not answer either"))
      << dom;
  // Every cause in the table, with its outage and time down.
  for (const char* row : {"<tr><td>link</td><td>1</td><td>00:05:00</td>",
                          "<tr><td>local</td><td>1</td><td>00:10:00</td>",
                          "<tr><td>dns</td><td>1</td><td>00:01:00</td>",
                          "<tr><td>provider</td><td>1</td><td>00:20:00</td><td>1</td><td>00:01:30</td>",
                          "<tr><td>unknown</td><td>1</td><td>00:00:30</td>"})
    EXPECT_TRUE(contains(dom, row)) << row << "\n" << dom;
  // March against 99.95: every outage (2190 s of IPv4) misses it, the
  // provider's share (1260 s) meets it.
  EXPECT_TRUE(contains(dom, "<tr><td>2026-03</td><td>IPv4</td><td>99.918%</td><td "
                            "class=\"missed\">not met</td><td>99.952%</td><td class=\"met\">"
                            "met</td></tr>"))
      << dom;
  EXPECT_TRUE(contains(dom, "<tr><td>2026-04</td><td>IPv4</td>")) << dom;
  EXPECT_TRUE(contains(dom, "<tr><th>Fallback</th><td>203.0.113.2</td></tr>")) << dom;
  EXPECT_TRUE(contains(dom, "<tr><th>Fallback</th><td>none</td></tr>")) << dom;
  EXPECT_TRUE(contains(dom, "<pre>reply line 1\n")) << dom;
  EXPECT_FALSE(contains(dom, "reply line 21\n")) << dom;
  EXPECT_EQ(count(dom, "And 10 more lines in " + sandbox.state("errors") + "."), 2u) << dom;
  EXPECT_TRUE(contains(dom, "recorded without a cause")) << dom;
}

}  // namespace
