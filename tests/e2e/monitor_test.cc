// The monitoring cycle as a user sees it, with scripted ping programs: the
// command lines handed to the shell, a drop and its return with everything
// they leave behind, and the probe's fatal stops with their system log
// messages.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::contains;
using e2e::readFile;

// The time text of a record, with its newline.
const std::string kTime = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)";

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> firstLines(const std::string& text, size_t count) {
  std::istringstream lines(text);
  std::vector<std::string> result;
  for (std::string line; result.size() < count && std::getline(lines, line);)
    result.push_back(line);
  return result;
}

TEST(ProbeCommandLines, ReachPingExactlyAndHostileValuesStayArguments) {
  const struct {
    const char* iface;
    const char* pint;
    std::vector<std::string> expected;
  } cases[] = {
      {"", "0.25",
       {"ping -i 0.25 -n -c 2 127.0.0.1", "ping -i 0.25 -n -c 2 localhost",
        "ping6 -i 0.25 -n -c 2 ::1"}},
      {"lo", "0.250",
       {"ping -I lo -i 0.250 -n -c 2 127.0.0.1", "ping -I lo -i 0.250 -n -c 2 localhost",
        "ping6 -I lo -i 0.250 -n -c 2 ::1"}},
      // Shell syntax in the interface and the packet interval is handed to
      // ping as it stands, and creates none of the files it names.
      {"lo;:>hacked1 $(:>hacked2)'`:>hacked3`'", "0.25;:>4",
       {"ping -I lo;:>hacked1 $(:>hacked2)'`:>hacked3`' -i 0.25;:>4 -n -c 2 127.0.0.1",
        "ping -I lo;:>hacked1 $(:>hacked2)'`:>hacked3`' -i 0.25;:>4 -n -c 2 localhost",
        "ping6 -I lo;:>hacked1 $(:>hacked2)'`:>hacked3`' -i 0.25;:>4 -n -c 2 ::1"}},
  };
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    sandbox.installFakePing();
    sandbox.setPingStatuses("127.0.0.1", "2\n0\n");
    const std::string config = sandbox.writeConfig(
        std::string("ip=127.0.0.1\nfbip=localhost\nip6=::1\ninterval=1\ndinterval=1\n") +
        (*c.iface ? std::string("iface=") + c.iface + "\n" : "") + "pint=" + c.pint + "\n");
    const e2e::Process process = sandbox.start({"-config", config, "-nd"});
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) >= 3; }))
        << process.out() << process.err();
    // The families' probes run at the same time, so IPv6's may come
    // anywhere; IPv4's fallback always follows its target.
    std::vector<std::string> calls = firstLines(sandbox.pingCalls(), 3);
    const auto at = [&calls](const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at(c.expected[0]), at(c.expected[1])) << sandbox.pingCalls();
    std::vector<std::string> expected = c.expected;
    std::sort(calls.begin(), calls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    for (const std::string& dir : {sandbox.work(), sandbox.stateDir()})
      for (const char* name : {"hacked1", "hacked2", "hacked3", "4"})
        EXPECT_FALSE(e2e::fileExists(dir + "/" + name)) << dir << "/" << name;
  }
}

TEST(Monitoring, DropAndReturnOfBothFamiliesLeaveTheirRecords) {
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  // IPv4 drops in the second cycle, IPv6 in the third; each is back in the
  // cycle after.
  sandbox.setPingStatuses("127.0.0.1", "0\n2\n0\n");
  sandbox.setPingStatuses("localhost", "2\n");
  sandbox.setPingStatuses("::1", "0\n0\n2\n0\n");
  const std::string hooks = sandbox.work() + "/hooks";
  const std::string html = sandbox.work() + "/log.html";
  // The gateway of the machine the test runs on is no part of the records
  // compared here.
  const std::string config = sandbox.writeConfig(
      "ip=127.0.0.1\nfbip=localhost\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\n"
      "gateway=none\ngateway6=none\nhtmlFile=" + html + "\n"
      "cmd4dn=echo 4dn >> " + hooks + "\ncmd4up=echo 4up >> " + hooks + "\n"
      "cmd6dn=echo 6dn >> " + hooks + "\ncmd6up=echo 6up >> " + hooks + "\n");
  const std::string log = sandbox.state("log");
  const std::string stat = sandbox.state("stat");
  const e2e::Process process = sandbox.start({"-config", config, "-nd"});

  ASSERT_TRUE(e2e::waitFor([&] { return readFile(stat).rfind("DOWN\n", 0) == 0; }, 20))
      << process.out() << process.err();
  EXPECT_TRUE(matches(readFile(stat), "DOWN\n" + kTime + "\n127\\.0\\.0\\.1\n1\n1\n" + log +
                                          "\n" + html + "\n::1\n" + log + "\n\n"))
      << readFile(stat);
  ASSERT_TRUE(e2e::waitFor([&] { return readFile(hooks) == "4dn\n4up\n6dn\n6up\n"; }, 20))
      << readFile(hooks) << process.out();
  // The IPv6 up hook runs before its records; the status snapshot is the
  // last thing the return writes.
  ASSERT_TRUE(e2e::waitFor([&] {
    return std::regex_search(readFile(stat), std::regex("^UP\n" + kTime + "\n::1\n"));
  }, 20))
      << readFile(stat);

  const std::string ipv4Sending = "Sending ICMP request to 127.0.0.1...\n";
  const std::string ipv6Sending = "Sending ICMP request to ::1...\n";
  const std::string console =
      "Staying in foreground..\n" + ipv4Sending + ipv6Sending +
      ipv4Sending + "127.0.0.1 isn't responding. Trying fallback ip: localhost\n" +
      "localhost is not responding. Connection broken.\n" + ipv6Sending +
      ipv4Sending + "\a \a \a\nGot ICMP reply from 127.0.0.1.. Connection available!\n" +
      ipv6Sending + "No IPv6 fallback ip specified. Assuming connection is unavailable.\n" +
      ipv4Sending + ipv6Sending + "\a \a \a\nGot ICMP reply from ::1.. Connection available!\n";
  EXPECT_EQ(process.out().substr(0, console.size()), console);

  // Each drop took one pause and the probes: a second or two.
  const std::string records =
      "IPv4: Connection down: " + kTime + "IPv4: connection up: " + kTime +
      "\tDown for: 00:00:0([12])\n\t\tIPv4 Total: 00:00:0\\1\n"
      "\tIPv4 connection dropped 1 times\\.\n"
      "IPv6: Connection down: " + kTime + "IPv6: connection up: " + kTime +
      "\tDown for: 00:00:0([12])\n\t\tIPv6 Total: 00:00:0\\2\n"
      "\tIPv6 connection dropped: 1 times\\.\n";
  const std::string logText = readFile(log);
  std::smatch found;
  const std::regex recordsAtEnd(records + "$");
  ASSERT_TRUE(std::regex_search(logText, found, recordsAtEnd)) << logText;
  EXPECT_EQ(readFile(sandbox.state("tot")), "1\n" + found[1].str() + "\n");
  EXPECT_EQ(readFile(sandbox.state("tot6")), "1\n" + found[2].str() + "\n");

  // The HTML copy has the IPv4 records only, the down line followed by <br>.
  EXPECT_TRUE(std::regex_search(
      readFile(html), std::regex("IPv4: Connection down: " + kTime + "<br>IPv4: connection up: " +
                                 kTime + "\tDown for: 00:00:0[12]\n\t\tIPv4 Total: 00:00:0[12]\n"
                                 "\tIPv4 connection dropped 1 times\\.\n$")))
      << readFile(html);

  EXPECT_TRUE(matches(readFile(sandbox.state("errors")),
                      "\\[IPv4\\] " + kTime + "reply from 127\\.0\\.0\\.1\nreply from localhost\n\n"
                      "\\[IPv6\\] " + kTime + "reply from ::1\n\n"))
      << readFile(sandbox.state("errors"));
  // The last change was the IPv6 return; its snapshot ends without a newline.
  EXPECT_TRUE(matches(readFile(stat), "UP\n" + kTime + "\n::1\n1\n1\n" + log + "\n"))
      << readFile(stat);
}

// The fatal stops of the probe, each with its console lines, its system
// log message and the end through the shutdown: no outage is recorded and
// no hook runs, since the line was never asked.
struct StopCase {
  const char* name;
  const char* target;  // "ip=..." or "ip6=..."
  enum { pingMissing, pingOnNoexecMount, noDescriptorsLeft } cause;
  std::string console;
  std::string perror;
  std::string message;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const std::string kCannotExecute =
    "You do not seem to have the permissions to send ICMP requests on this system. Use\n"
    "a more privilegied user or alter permissions\n";

class ProbeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProbeStop, EndsTheMonitorWithItsSystemLogMessage) {
  KELVO_REQUIRE_NAMESPACES();
  const StopCase& c = GetParam();
  e2e::Sandbox sandbox;
  e2e::SyslogCapture syslog(sandbox);
  // The hooks use only what the shell has built in: PATH may lead nowhere.
  const std::string hooked = sandbox.work() + "/hook-ran";
  const bool ipv6 = std::string(c.target).compare(0, 4, "ip6=") == 0;
  const std::string config = sandbox.writeConfig(
      std::string(c.target) + (ipv6 ? "\nfbip6=::1" : "\nfbip=127.0.0.2") +
      "\ninterval=1\ndinterval=1\npint=0.21\ncmd4dn=echo >" + hooked + "\ncmd6dn=echo >" +
      hooked + "\n");
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  if (c.cause == StopCase::pingOnNoexecMount) sandbox.installFakePing();
  if (c.cause != StopCase::noDescriptorsLeft) options.env["PATH"] = sandbox.bin();
  const auto redirect = syslog.redirectDevLog();
  const auto cause = c.cause;
  const std::string bin = sandbox.bin();
  options.inChild = [redirect, cause, bin] {
    redirect();
    if (cause == StopCase::pingOnNoexecMount) {
      // ping is found, but the shell cannot execute it (exit status 126).
      // A mere missing execute bit does not show this: the shell then
      // reports the command as not found.
      if (mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOEXEC, nullptr) != 0)
        _exit(125);
    }
    if (cause == StopCase::noDescriptorsLeft) {
      // Room for the held pid file and one file besides the standard
      // three: enough for every file and the system log, too little for a
      // pipe.
      const rlimit limit = {5, 5};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  };
  const e2e::Process process = sandbox.start(options);
  ASSERT_EQ(e2e::waitExit(process.pid, 20), 1) << process.out() << process.err();
  EXPECT_EQ(process.out(), "Staying in foreground..\n" + c.console +
                               "Caught SIGTERM (signal " + std::to_string(SIGTERM) +
                               "), aborting...\n");
  EXPECT_EQ(process.err().substr(0, c.perror.size()), c.perror);
  std::vector<std::string> messages;
  for (const std::string& datagram : syslog.received())
    messages.push_back(e2e::syslogEssentials(datagram));
  EXPECT_EQ(messages, std::vector<std::string>{e2e::expectedSyslog(process.pid, c.message)});
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  EXPECT_FALSE(e2e::fileExists(hooked));
  EXPECT_FALSE(contains(readFile(sandbox.state("log")), "onnection down"))
      << readFile(sandbox.state("log"));
  EXPECT_EQ(readFile(sandbox.state("errors")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ProbeStop,
    ::testing::Values(
        StopCase{"PingMissing", "ip=127.0.0.1", StopCase::pingMissing,
                 "Sending ICMP request to 127.0.0.1...\nkelvo: ping was not found on PATH\n" +
                     kCannotExecute,
                 "",
                 "Could not execute 'ping'. Place the ping binary with proper permissions "
                 "somewhere in your $PATH"},
        StopCase{"Ping6Missing", "ip6=::1", StopCase::pingMissing,
                 "Sending ICMP request to ::1...\nkelvo: ping6 was not found on PATH\n" +
                     kCannotExecute,
                 "",
                 "Could not execute 'ping6'. Place the ping6 binary with proper permissions "
                 "somewhere in your $PATH"},
        StopCase{"PingNotExecutable", "ip=127.0.0.1", StopCase::pingOnNoexecMount,
                 "Sending ICMP request to 127.0.0.1...\n" + kCannotExecute, "",
                 "Could not execute 'ping'. Place the ping binary with proper permissions "
                 "somewhere in your $PATH"},
        StopCase{"Ping6NotExecutable", "ip6=::1", StopCase::pingOnNoexecMount,
                 "Sending ICMP request to ::1...\n" + kCannotExecute, "",
                 "Could not execute 'ping6'. Place the ping6 binary with proper permissions "
                 "somewhere in your $PATH"},
        StopCase{"NoPipeForIpv4", "ip=127.0.0.1", StopCase::noDescriptorsLeft,
                 "Sending ICMP request to 127.0.0.1...\nCleaning up and aborting...\n",
                 "popen(): ", "popen() failed. Could open pipe to shell. Terminating.."},
        StopCase{"NoPipeForIpv6", "ip6=::1", StopCase::noDescriptorsLeft,
                 "Sending ICMP request to ::1...\nCleaning up and aborting...\n", "popen(): ",
                 "popen() failed. Could open pipe to shell, reason unknown. Terminating.."}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
