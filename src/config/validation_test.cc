#include "config/validation.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;

const uid_t kNobody = 65534;

Settings baseSettings(const scratch::Dir& dir) {
  Settings s;
  s.ip = "127.0.0.1";
  s.ip6 = "::1";
  s.logFile = dir / "log";
  s.logFile6 = s.logFile;
  s.errfile = dir / "errors";
  s.errfile6 = s.errfile;
  return s;
}

// Validates in a child, which never reaches the network: every name used
// here is refused or accepted by the C library without a query, and the
// child has a network namespace of its own besides. On success the child
// prints the settled fields.
scratch::Run validate(Settings s, uid_t uid = 0) {
  return scratch::inChild([&] {
    if (unshare(CLONE_NEWNET) != 0) _exit(98);
    if (uid != 0 && setuid(uid) != 0) _exit(99);
    validateSettings(s);
    std::cout << "family=" << s.family << " v4=" << s.ipv4Enabled << " v6=" << s.ipv6Enabled
              << " html=" << s.htmlEnabled << " pint=" << s.pintValue << std::endl;
  });
}

TEST(ValidateSettings, SettlesTheFamilies) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    const char* settled;
  } cases[] = {
      {"both targets", [](Settings&) {}, "family=0 v4=1 v6=1 html=0 pint=1\n"},
      {"IPv4 only despite -6",
       [](Settings& s) {
         s.ip6.clear();
         s.family = 6;
       },
       "family=4 v4=1 v6=0 html=0 pint=1\n"},
      {"IPv6 only despite -4",
       [](Settings& s) {
         s.ip.clear();
         s.family = 4;
       },
       "family=6 v4=0 v6=1 html=0 pint=1\n"},
      {"both with -4", [](Settings& s) { s.family = 4; }, "family=4 v4=1 v6=0 html=0 pint=1\n"},
      {"both with -6", [](Settings& s) { s.family = 6; }, "family=6 v4=0 v6=1 html=0 pint=1\n"},
      // A one-character target is not verified (it would be refused).
      {"one-character IPv4 target",
       [](Settings& s) {
         s.ip = ":";
         s.ip6.clear();
       },
       "family=4 v4=0 v6=0 html=0 pint=1\n"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    Settings s = baseSettings(dir);
    c.change(s);
    const scratch::Run run = validate(s);
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.out;
    EXPECT_EQ(run.out, c.settled) << c.what;
  }
}

TEST(ValidateSettings, TouchesOnlyTheFilesOfMonitoredFamilies) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.logFile6 = dir / "log6";
  s.errfile6 = dir / "errors6";
  s.family = 4;
  EXPECT_EQ(validate(s).status, 0);
  EXPECT_EQ(scratch::entries(dir.path), (std::vector<std::string>{"errors", "log"}));

  scratch::Dir dir6;
  s = baseSettings(dir6);
  s.logFile = dir6 / "log4";
  s.errfile = dir6 / "errors4";
  s.family = 6;
  EXPECT_EQ(validate(s).status, 0);
  EXPECT_EQ(scratch::entries(dir6.path), (std::vector<std::string>{"errors", "log"}));
  // Existing content is never truncated.
  scratch::writeText(dir6 / "log", "kept\n");
  EXPECT_EQ(validate(s).status, 0);
  EXPECT_EQ(readText(dir6 / "log"), "kept\n");
}

TEST(ValidateSettings, RefusesWithItsMessages) {
  const std::string missing = "/nonexistent-kelvo-dir/file";
  const std::string noEntry = std::string(" for writing: ") + std::strerror(ENOENT) + "\n";
  const std::string findIPv4 = "Could not find IPv4 host ";
  const std::string pintLines =
      "The value of pint may not exceed or be equal to the value of interval or dinterval\n"
      "It should preferably be set a tad lower due to timeouts etc.\n";
  const std::string mixed =
      "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the same "
      "file.\nUse separate files and try again.\n";
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    std::string out;
  } cases[] = {
      {"no target",
       [](Settings& s) {
         s.ip.clear();
         s.ip6.clear();
       },
       "Supply a valid IPv4 or IPv6 address, either by editing /usr/local/etc/kelvo.conf or\n"
       "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
       "information on kelvo usage.\n"},
      {"no IPv6 log", [](Settings& s) { s.logFile6.clear(); },
       "You have to specify a file to log to.\n"},
      {"IPv6 log", [&](Settings& s) { s.logFile6 = missing; },
       "Could not open IPv6 log: " + missing + noEntry},
      {"IPv6 error log", [&](Settings& s) { s.errfile6 = missing; },
       "Could not open IPv6 error log: " + missing + noEntry},
      {"IPv6 html", [&](Settings& s) { s.htmlFile6 = missing; },
       "Could not open IPv6 html file:  " + missing + noEntry},
      {"IPv4 html", [&](Settings& s) { s.htmlFile = missing; },
       "Could not open IPv4 htmlFile: " + missing + noEntry},
      {"IPv4 target", [](Settings& s) { s.ip = "::1"; }, findIPv4 + "::1\n"},
      {"IPv4 error log", [&](Settings& s) { s.errfile = missing; },
       "Could not open IPv4 error log: " + missing + noEntry},
      {"IPv4 log",
       [&](Settings& s) {
         s.logFile = missing;
         s.family = 4;
       },
       "Could not open " + missing + noEntry},
      {"IPv4 log is a directory",
       [&](Settings& s) {
         s.logFile = "/tmp";
         s.family = 4;
       },
       "Could not open /tmp for writing: " + std::string(std::strerror(EISDIR)) +
           "\nThis usually happens if you leave the logFile field empty in the configuration "
           "file\n"},
      {"IPv6 target", [](Settings& s) { s.ip6 = "127.0.0.1"; }, findIPv4 + "127.0.0.1\n"},
      {"IPv4 fallback", [](Settings& s) { s.fbip = "::1"; },
       findIPv4 + "::1\nFallback IPv4 address failed verification\n"},
      {"IPv6 fallback", [](Settings& s) { s.fbip6 = "127.0.0.1"; },
       findIPv4 + "127.0.0.1\nFallback IPv6 address failed verification\n"},
      {"pint equal to interval",
       [](Settings& s) {
         s.interval = 1;
         s.dinterval = 6;
       },
       "pint=1\ninterval=1\n" + pintLines},
      {"pint above dinterval shows interval",
       [](Settings& s) {
         s.pint = "2.5abc";
         s.interval = 10;
         s.dinterval = 2;
       },
       "pint=2.5\ninterval=10\n" + pintLines},
      {"IPv6 log is its HTML copy",
       [](Settings& s) {
         s.logFile6 = s.logFile + "6";
         s.htmlFile6 = s.logFile6;
         s.htmlFile = s.logFile + ".html";
       },
       mixed},
      {"IPv4 log is its HTML copy", [](Settings& s) { s.htmlFile = s.logFile; }, mixed},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    Settings s = baseSettings(dir);
    c.change(s);
    const scratch::Run run = validate(s);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

TEST(ValidateSettings, IgnoresTheFallbackOfAnUnmonitoredFamily) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.family = 6;
  s.fbip = "::1";
  EXPECT_EQ(validate(s).status, 0);
  s.family = 4;
  s.fbip.clear();
  s.fbip6 = "127.0.0.1";
  EXPECT_EQ(validate(s).status, 0);
}

TEST(ValidateSettings, LowPacketIntervalNeedsRoot) {
  const std::string refusal =
      "Setting pint this low is incredibly unwise and requires root privilegies. Aborting..\n";
  struct Case {
    const char* pint;
    uid_t uid;
    int status;
  } cases[] = {
      {"0.2", kNobody, 1}, {"0.2", 0, 0},         {"0.21", kNobody, 0},
      {"", kNobody, 1},    {"-1", kNobody, 1},    {"0", 0, 0},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    chmod(dir.path.c_str(), 0777);
    Settings s = baseSettings(dir);
    s.pint = c.pint;
    const scratch::Run run = validate(s, c.uid);
    EXPECT_EQ(run.status, c.status) << "pint '" << c.pint << "' uid " << c.uid;
    if (c.status == 1) {
      EXPECT_EQ(run.out, refusal);
    }
  }
}

TEST(ValidateSettings, GivesNewHtmlLogsOneHeader) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.htmlFile = dir / "log.html";
  s.htmlFile6 = dir / "log6.html";
  s.family = 4;  // the IPv6 copy is still prepared
  scratch::writeText(s.htmlFile, "existing\n");
  const scratch::Run run = validate(s);
  EXPECT_EQ(run.out, "family=4 v4=1 v6=0 html=1 pint=1\n");
  EXPECT_EQ(readText(s.htmlFile), "existing\n");
  const std::string header = readText(s.htmlFile6);
  EXPECT_EQ(header.rfind("<title>Connection performance for ", 0), 0u) << header;
  EXPECT_EQ(header.find("<title>", 1), std::string::npos) << header;
  validate(s);
  EXPECT_EQ(readText(s.htmlFile6), header);

  // The header of a new file stays when the same name is then refused as
  // the plain log.
  scratch::Dir same;
  s = baseSettings(same);
  s.htmlFile = s.logFile;
  s.family = 4;
  EXPECT_EQ(validate(s).status, 1);
  EXPECT_EQ(readText(s.logFile), header);
}

TEST(VerifyHost, AcceptsResolvableNamesOfTheFamily) {
  const scratch::Run run = scratch::inChild([] {
    if (unshare(CLONE_NEWNET) != 0) _exit(98);
    const bool results[] = {verifyHost("127.0.0.1", 4), verifyHost("::1", 6),
                            verifyHost("::1", 5), verifyHost("::1", 4)};
    for (bool result : results) std::cout << result;
  });
  EXPECT_EQ(run.out, "Could not find IPv4 host ::1\n1100");
}

}  // namespace
