// What a service manager, a monitoring system and a hook see of a running
// monitor: the hooks' environment, the quiet console, the notices in the
// system log, and -check with its line and exit status.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

// A time text as the records write it, without its newline.
const std::string kTime = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})";

// The KELVO_ lines of an environment dump, sorted by env's order.
std::vector<std::string> kelvoVariables(const std::string& dump) {
  std::istringstream lines(dump);
  std::vector<std::string> result;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("KELVO_", 0) == 0) result.push_back(line);
  std::sort(result.begin(), result.end());
  return result;
}

// The Unix seconds of a record's time text; the sandbox runs with TZ=UTC.
long long unixSeconds(const std::string& text) {
  struct tm fields = {};
  if (!strptime(text.c_str(), "%a %b %d %H:%M:%S %Y", &fields)) return -1;
  return static_cast<long long>(timegm(&fields));
}

std::string captured(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return "";
  return match[1];
}

// One drop of IPv4 (the flapping fake ping, no fallback) and its return,
// with hooks that write their whole environment to a file; the counters
// held 3 drops and 120 seconds before. Each hook sees exactly its own
// variables, and their values are those of the records and the counters.
TEST(Hooks, RunWithTheContextOfTheChangeInTheirEnvironment) {
  e2e::Sandbox sandbox;
  const std::string hook = "sh " + sandbox.work() + "/hook.sh " + sandbox.work();
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\ngateway=none\n"
               "cmd4dn=" + hook + "/down.env\ncmd4up=" + hook + "/up.env\n");
  sandbox.setPingFlaps("127.0.0.1", 1);
  e2e::writeFile(sandbox.work() + "/hook.sh", "env > \"$1\"\n");
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("tot"), "3\n120\n");
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  // Inherited values the hooks must not see.
  options.env["KELVO_DURATION"] = "999";
  options.env["KELVO_FAMILY"] = "x";
  const e2e::Process process = sandbox.start(options);
  const std::string upEnv = sandbox.work() + "/up.env";
  ASSERT_TRUE(e2e::waitFor([&] { return readFile(upEnv).find("KELVO_DOWN_TOTAL=") !=
                                        std::string::npos; }, 20))
      << process.out() << process.err();
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));

  const std::string log = readFile(sandbox.state("log"));
  const long long downSince = unixSeconds(captured(log, "IPv4: Connection down: (" + kTime + ")"));
  ASSERT_GT(downSince, 0) << log;
  const std::string downFor = captured(log, "Down for: 00:00:(\\d\\d)\n");
  ASSERT_FALSE(downFor.empty()) << log;
  const int duration = std::stoi(downFor);
  EXPECT_EQ(readFile(sandbox.state("tot")), "4\n" + std::to_string(120 + duration) + "\n");

  const std::string since = "KELVO_DOWN_SINCE=" + std::to_string(downSince);
  EXPECT_EQ(kelvoVariables(readFile(sandbox.work() + "/down.env")),
            (std::vector<std::string>{"KELVO_CAUSE=unknown", since, "KELVO_EVENT=down",
                                      "KELVO_FAMILY=4", "KELVO_GATEWAY=",
                                      "KELVO_TARGET=127.0.0.1"}));
  EXPECT_EQ(kelvoVariables(readFile(upEnv)),
            (std::vector<std::string>{"KELVO_CAUSE=unknown", since,
                                      "KELVO_DOWN_TOTAL=" + std::to_string(120 + duration),
                                      "KELVO_DROPS=4", "KELVO_DURATION=" + std::to_string(duration),
                                      "KELVO_EVENT=up", "KELVO_FAMILY=4", "KELVO_GATEWAY=",
                                      "KELVO_TARGET=127.0.0.1"}));
  // The rest of the environment is the monitor's own.
  EXPECT_NE(readFile(upEnv).find("\nHOME=" + sandbox.home() + "\n"), std::string::npos);
}

// An up hook that sets the counter file (a user's own reset, say): the
// return is added to what the hook left, not written over it.
TEST(Hooks, UpHookThatRewritesTheCountersKeepsItsChange) {
  e2e::Sandbox sandbox;
  const std::string tot = sandbox.state("tot");
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\n"
               "cmd4up=printf '100\\n1000\\n' >" + tot + "; echo >" + sandbox.work() +
                   "/up-ran\n");
  sandbox.setPingFlaps("127.0.0.1", 1);
  const e2e::Process process = sandbox.start({"-config", config, "-nd"});
  ASSERT_TRUE(e2e::waitFor(
      [&] { return e2e::fileExists(sandbox.work() + "/up-ran") && readFile(tot) != "100\n1000\n"; },
      20))
      << process.out() << process.err();
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  const std::string log = readFile(sandbox.state("log"));
  const std::string downFor = captured(log, "Down for: 00:00:(\\d\\d)\n");
  ASSERT_FALSE(downFor.empty()) << log;
  EXPECT_EQ(readFile(tot), "101\n" + std::to_string(1000 + std::stoi(downFor)) + "\n");
}

// A quiet foreground monitor through a drop of each family: its start, the
// four changes and its end, nothing else, and no bell. With syslog=true
// the changes also reach the system log as notices.
TEST(QuietService, PrintsOnlyStartChangesAndEndAndTellsTheSystemLog) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SyslogCapture syslog(sandbox);
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\nsyslog=true\n");
  sandbox.setPingFlaps("127.0.0.1", 1);
  sandbox.setPingFlaps("::1", 1);
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd", "-q"};
  options.inChild = syslog.redirectDevLog();
  const e2e::Process process = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor([&] {
    return std::regex_search(readFile(sandbox.state("log")), std::regex("IPv6: connection up"));
  }, 20)) << process.out() << process.err();
  // Checks after the returns print nothing either.
  const size_t probes = e2e::probeCount(sandbox);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) >= probes + 2; }));
  e2e::signalOwn(process.pid, SIGTERM);
  ASSERT_EQ(e2e::waitExit(process.pid, 10), 0) << process.out();

  const std::string up = ", down for 00:00:0\\d\n";
  EXPECT_TRUE(std::regex_match(
      process.out(),
      std::regex("Staying in foreground\\.\\.\n"
                 "IPv4: Connection down: " + kTime + "\n"
                 "IPv6: Connection down: " + kTime + "\n"
                 "IPv4: connection up: " + kTime + up +
                 "IPv6: connection up: " + kTime + up +
                 "Caught SIGTERM \\(signal " + std::to_string(SIGTERM) + "\\), aborting\\.\\.\\.\n")))
      << process.out();
  EXPECT_EQ(process.err(), "");

  // The same four lines, at LOG_USER | LOG_NOTICE.
  std::vector<std::string> expected;
  std::istringstream lines(process.out());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("IPv", 0) == 0)
      expected.push_back("<13>KELVO[" + std::to_string(process.pid) + "]: " + line);
  std::vector<std::string> notices;
  for (const std::string& datagram : syslog.received())
    notices.push_back(e2e::syslogEssentials(datagram));
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(notices, expected);
}

// Without syslog=true nothing reaches the system log, and without -q the
// console is the usual one.
TEST(QuietService, SystemLogStaysSilentByDefault) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SyslogCapture syslog(sandbox);
  const std::string config = e2e::writeQuickConfig(sandbox);
  sandbox.setPingFlaps("127.0.0.1", 1);
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.inChild = syslog.redirectDevLog();
  const e2e::Process process = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor([&] {
    return readFile(sandbox.state("log")).find("IPv4: connection up") != std::string::npos;
  }, 20)) << process.out();
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  EXPECT_NE(process.out().find("\a \a \a\nGot ICMP reply from 127.0.0.1.. Connection available!\n"),
            std::string::npos)
      << process.out();
  EXPECT_EQ(syslog.received(), std::vector<std::string>{});
}

const std::string kCounters = "'drops_ipv4'=0c;;;0 'down_ipv4'=0s;;;0";

TEST(Check, RunningInstanceWithBothFamiliesUp) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\n");
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("tot6"), "2\n75\n");
  const e2e::Process process = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(process.pid, 0) << process.out();
  const e2e::RunResult check = sandbox.run({"-check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "KELVO OK - IPv4 up, IPv6 up | 'availability_ipv4'=100.00%;;;0;100 "
            "'availability_ipv6'=100.00%;;;0;100 " + kCounters +
                " 'drops_ipv6'=2c;;;0 'down_ipv6'=75s;;;0\n");
  EXPECT_EQ(check.err, "");

  // Once it has ended, its run files say nothing any more.
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
  ASSERT_TRUE(e2e::fileExists(sandbox.state("run")));
  const e2e::RunResult after = sandbox.run({"-check"});
  EXPECT_EQ(after.status, 3);
  EXPECT_EQ(after.out, "KELVO UNKNOWN - no running instance\n");
}

// A foreground monitor of 127.0.0.1 whose every probe fails, once the log
// has its drop; pid -1 when it did not get there.
e2e::Process startDownInstance(e2e::Sandbox& sandbox, const std::string& config) {
  sandbox.setPingStatuses("127.0.0.1", "2\n");
  e2e::Process process = e2e::startForegroundInstance(sandbox, config);
  if (process.pid > 0 && !e2e::waitFor([&] {
        return readFile(sandbox.state("log")).find("IPv4: Connection down: ") != std::string::npos;
      }))
    process.pid = -1;
  return process;
}

TEST(Check, DownFamilyIsCriticalSinceTheLoggedTime) {
  e2e::Sandbox sandbox;
  const e2e::Process process = startDownInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(process.pid, 0) << process.out();
  // A second later, so that the run has a length and the drop a share.
  sleep(1);
  const e2e::RunResult check = sandbox.run({"-check"});
  const std::string since = captured(readFile(sandbox.state("log")),
                                     "IPv4: Connection down: (" + kTime + ")");
  EXPECT_EQ(check.status, 2);
  const std::string availability = captured(
      check.out, "^KELVO CRITICAL - IPv4 down since " + since +
                     " \\| 'availability_ipv4'=(\\d{1,2}\\.\\d\\d)%;;;0;100 " + kCounters + "\n$");
  EXPECT_FALSE(availability.empty()) << check.out;
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
}

// A monitor stopped with SIGSTOP while the line is down ends no check, and
// its files keep saying CRITICAL. Once its last check is older than the
// run file allows (three pauses of 1 s and one ping of 0.21 + 1 s here:
// 4.21 s), -check says it does not know, and it knows again once the
// monitor goes on.
TEST(Check, AMonitorThatEndsNoCheckIsUnknownOnceItsLastCheckIsStale) {
  e2e::Sandbox sandbox;
  const e2e::Process process = startDownInstance(
      sandbox, e2e::writeQuickConfig(
                   sandbox, "ip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\npwait=1\n"));
  ASSERT_GT(process.pid, 0) << process.out();
  // The run file follows the log record.
  ASSERT_TRUE(e2e::waitFor([&] { return sandbox.run({"-check"}).status == 2; }));
  ASSERT_TRUE(e2e::signalOwn(process.pid, SIGSTOP));
  const auto stopped = std::chrono::steady_clock::now();
  e2e::RunResult check;
  EXPECT_TRUE(e2e::waitFor([&] {
    check = sandbox.run({"-check"});
    return check.status != 2;
  }, 10)) << check.out;
  const double after = e2e::secondsSince(stopped);
  EXPECT_EQ(check.status, 3);
  const std::string ago = captured(check.out, "^KELVO UNKNOWN - last check (\\d+) s ago\n$");
  ASSERT_FALSE(ago.empty()) << check.out;
  EXPECT_GE(std::stoi(ago), 4);
  // The last check ended at most a pause and a check before the stop.
  EXPECT_GE(after, 4.21 - 1.5) << check.out;
  ASSERT_TRUE(e2e::signalOwn(process.pid, SIGCONT));
  const auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(e2e::waitFor([&] { return sandbox.run({"-check"}).status == 2; }, 5));
  std::printf("stopped with SIGSTOP while down: -check UNKNOWN after %.1f s (\"last check %s s "
              "ago\"), CRITICAL again %.1f s after SIGCONT\n",
              after, ago.c_str(), e2e::secondsSince(resumed));
  ASSERT_TRUE(e2e::stopInstance(sandbox, process.pid));
}

// No instance: no pid file at all, or one whose lock nobody holds, even
// when it names a live process (here the test itself) and run files are
// there. The check leaves the files as they are.
TEST(Check, WithoutALockHolderThereIsNoInstance) {
  e2e::Sandbox sandbox;
  const std::string own = std::to_string(getpid()) + "\n";
  for (const bool stale : {false, true}) {
    if (stale) {
      e2e::writeFile(sandbox.state("kelvo.pid"), own);
      e2e::writeFile(sandbox.state("run"), "down\n1\n2\n0\n");
    }
    const e2e::RunResult check = sandbox.run({"-check"});
    EXPECT_EQ(check.status, 3) << stale;
    EXPECT_EQ(check.out, "KELVO UNKNOWN - no running instance\n") << stale;
    EXPECT_EQ(check.err, "") << stale;
  }
  EXPECT_EQ(readFile(sandbox.state("kelvo.pid")), own);
}

}  // namespace
