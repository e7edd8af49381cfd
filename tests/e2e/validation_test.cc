// Refusals of a start whose settings cannot work, as the user sees them.
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

const std::string kPintRefusal =
    "The value of pint may not exceed or be equal to the value of interval or dinterval\n"
    "It should preferably be set a tad lower due to timeouts etc.\n";
const std::string kMixedRefusal =
    "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the same "
    "file.\nUse separate files and try again.\n";

TEST(Validation, RefusesWithoutATarget) {
  e2e::Sandbox sandbox;
  const e2e::RunResult result = sandbox.run(std::vector<std::string>{"-nd"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Supply a valid IPv4 or IPv6 address, either by editing /usr/local/etc/kelvo.conf or\n"
            "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
            "information on kelvo usage.\n");
}

TEST(Validation, RefusesAPacketIntervalNotBelowTheCheckIntervals) {
  struct Case {
    std::string config;
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {"ip=127.0.0.1\ninterval=1\n", {}, "pint=1\ninterval=1\n"},
      // dinterval is the one exceeded, yet interval is what the message shows.
      {"ip=127.0.0.1\ndinterval=1\n", {}, "pint=1\ninterval=10\n"},
      {"ip=127.0.0.1\n", {"-pint", "12.50"}, "pint=12.5\ninterval=10\n"},
  };
  for (const Case& c : cases) {
    e2e::Sandbox sandbox;
    std::vector<std::string> args = {"-config", sandbox.writeConfig(c.config), "-nd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::RunResult result = sandbox.run(args);
    EXPECT_EQ(result.status, 1) << c.config;
    EXPECT_EQ(result.out, c.shown + kPintRefusal) << c.config;
  }
}

// A gateway that can never be asked, from the file or the command line,
// and a contract that is no percentage: one line naming the setting,
// status 1, before anything runs; -report refuses the contract the same
// way, on standard error.
TEST(Validation, RefusesAGatewayOrAContractThatCannotBe) {
  const struct {
    std::string config;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {"ip=127.0.0.1\ngateway=router\n", {},
       "kelvo: the value of gateway must be auto, none or an IPv4 address, not 'router'\n"},
      {"ip=127.0.0.1\n", {"-gateway6", "192.0.2.1"},
       "kelvo: the value of gateway6 must be auto, none or an IPv6 address, not '192.0.2.1'\n"},
      {"ip=127.0.0.1\nsla=99,9\n", {},
       "kelvo: the value of sla must be a percentage above 0 and at most 100, such as 99.9, "
       "not '99,9'\n"},
  };
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    sandbox.installFakePing();
    std::vector<std::string> args = {"-config", sandbox.writeConfig(c.config), "-nd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::RunResult result = sandbox.run(args);
    EXPECT_EQ(result.status, 1) << c.config;
    EXPECT_EQ(result.out, c.out) << c.config;
    EXPECT_EQ(sandbox.pingCalls(), "") << c.config;
  }
  e2e::Sandbox sandbox;
  const e2e::RunResult report = sandbox.run({"-sla", "101", "-report"});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.out, "");
  EXPECT_EQ(report.err,
            "kelvo: the value of sla must be a percentage above 0 and at most 100, such as 99.9, "
            "not '101'\n");
}

TEST(Validation, LowPacketIntervalIsForRootOnly) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(sandbox.home().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  e2e::RunOptions options;
  options.args = {"-ip", "127.0.0.1", "-nd", "-pint", "0.2"};
  options.asNobody = true;
  const e2e::RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "Setting pint this low is incredibly unwise and requires root privilegies. "
            "Aborting..\n");
}

TEST(Validation, RefusesHtmlAndPlainOutputInOneFile) {
  struct Case {
    const char* what;
    std::string options;  // configuration lines naming the files
    const char* shared;   // the file named twice
    bool header;          // whether it got the HTML header before the refusal
  } cases[] = {
      // The HTML file is prepared before the IPv4 log is opened.
      {"IPv4", "logFile=WORK/both\nhtmlFile=WORK/both\n", "both", true},
      // The IPv6 log is opened first, so the HTML check finds a readable
      // file and writes no header.
      {"IPv6 with distinct IPv4 names",
       "htmlFile=WORK/log.html\nlogFile6=WORK/both6\nhtmlFile6=WORK/both6\n", "both6", false},
  };
  for (const Case& c : cases) {
    e2e::Sandbox sandbox;
    std::string lines = c.options;
    for (size_t at; (at = lines.find("WORK")) != std::string::npos;)
      lines.replace(at, 4, sandbox.work());
    const std::string config = sandbox.writeConfig("ip=127.0.0.1\nip6=::1\n" + lines);
    const e2e::RunResult result = sandbox.run({"-config", config, "-nd"});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kMixedRefusal) << c.what;
    ASSERT_TRUE(e2e::fileExists(sandbox.work() + "/" + c.shared)) << c.what;
    const std::string shared = readFile(sandbox.work() + "/" + c.shared);
    if (c.header) {
      EXPECT_EQ(shared.rfind("<title>Connection performance for ", 0), 0u) << c.what << shared;
      EXPECT_NE(shared.find("<pre>\n"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(shared, "") << c.what;
    }
  }
}

TEST(Validation, LogFileThatIsADirectoryGetsAHint) {
  e2e::Sandbox sandbox;
  const e2e::RunResult result = sandbox.run({"-ip", "127.0.0.1", "-nd", "-logfile", "/tmp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Could not open /tmp for writing: " + std::string(std::strerror(EISDIR)) +
                            "\nThis usually happens if you leave the logFile field empty in the "
                            "configuration file\n");
}

// Name resolution sees only a private hosts file; the run has its own
// network namespace, so a query that reaches for a name server goes
// nowhere.
struct ResolverCase {
  const char* what;
  std::string nsswitch;
  std::vector<std::string> args;
  std::string out;
};

TEST(Validation, VerifiesTargetsWithTheResolver) {
  KELVO_REQUIRE_NAMESPACES();
  const ResolverCase cases[] = {
      // A name the hosts file knows passes; the packet interval then stops
      // the run, which shows that verification was passed.
      {"known name", "hosts: files\n", {"-ip", "target.kelvo.test", "-pint", "20"},
       "pint=20\ninterval=10\n" + kPintRefusal},
      {"unknown name", "hosts: files\n", {"-ip", "missing.kelvo.test"},
       "Could not find IPv4 host missing.kelvo.test\n"},
      {"unknown IPv6 name", "hosts: files\n", {"-ip6", "missing.kelvo.test"},
       "Could not find IPv4 host missing.kelvo.test\n"},
      {"no name server", "hosts: files dns\n", {"-ip", "missing.kelvo.test"},
       "Unable to obtain an answer from a DNS-server\n"},
      {"fallback", "hosts: files\n", {"-ip", "127.0.0.1", "-fbip", "::1"},
       "Could not find IPv4 host ::1\nFallback IPv4 address failed verification\n"},
      {"IPv6 fallback", "hosts: files\n", {"-ip6", "::1", "-fbip6", "missing.kelvo.test"},
       "Could not find IPv4 host missing.kelvo.test\nFallback IPv6 address failed "
       "verification\n"},
      // A fallback of a family that is not monitored is not looked at.
      {"unmonitored fallback", "hosts: files\n",
       {"-ip", "127.0.0.1", "-ip6", "::1", "-fbip", "::1", "-6", "-pint", "20"},
       "pint=20\ninterval=10\n" + kPintRefusal},
  };
  for (const ResolverCase& c : cases) {
    e2e::Sandbox sandbox;
    e2e::writeFile(sandbox.etcUpper() + "/hosts",
                   "127.0.0.1 localhost\n127.0.0.1 target.kelvo.test\n");
    e2e::writeFile(sandbox.etcUpper() + "/nsswitch.conf", c.nsswitch);
    e2e::writeFile(sandbox.etcUpper() + "/resolv.conf", "nameserver 127.0.0.1\n");
    e2e::RunOptions options;
    options.args = c.args;
    options.args.push_back("-nd");
    options.inChild = [] {
      if (unshare(CLONE_NEWNET) != 0) _exit(125);
    };
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.what;
  }
}

}  // namespace
