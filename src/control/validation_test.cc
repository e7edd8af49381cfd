/*
 * Runs validateSettings on settings built in memory and compares what it settles, the complete
 * refusal text and the files it leaves in a scratch directory. The table cases start from
 * baseSettings, which passes as it stands, so a refusal comes from the change a case applies. Most
 * cases go through validate in this process; those that need another user id go through
 * validateAs, which forks a child because a dropped root id cannot be regained. Validation writes
 * into the settings it is given, so a settled value is read only after the call. The expected
 * messages also fix the order of the checks, since a case with two bad values expects the text of
 * the earlier check.
 */
#include "control/validation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "store/log_file.h"
#include "testing/scratch.h"

namespace {

using scratch::readText;

// An id without root's privileges. Only root may switch to it, which is why the test using it
// first requires root.
const uid_t kNobody = 65534;

// The log module owns the header; validation writes it once into a new
// HTML log.
const std::string kHeader = htmlHeader();

// Both targets are numeric loopback addresses, so verifying them needs no name server. The two
// families share one log and one error log, neither of which exists yet; a test that wants to tell
// the families' files apart gives one of them other names. The paths lie inside dir, which must
// therefore outlive the validation.
Settings baseSettings(const scratch::Dir& dir) {
  Settings s;
  s.of(Family::ipv4).target = "127.0.0.1";
  s.of(Family::ipv6).target = "::1";
  s.of(Family::ipv4).logFile = dir / "log";
  s.of(Family::ipv6).logFile = s.of(Family::ipv4).logFile;
  s.of(Family::ipv4).errfile = dir / "errors";
  s.of(Family::ipv6).errfile = s.of(Family::ipv4).errfile;
  return s;
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled. The
// return after it is reached only by a value outside the three enumerators.
const char* familyName(FamilyChoice family) {
  switch (family) {
    case FamilyChoice::both: return "both";
    case FamilyChoice::ipv4: return "4";
    case FamilyChoice::ipv6: return "6";
  }
  return "?";
}

// Puts everything validation settles on one line, so that a single comparison shows a wrong value
// beside the others. The flags print as 0 and 1. The pint shown is the number pintValue reads from
// the text, not the text itself.
std::string settled(const Settings& s) {
  std::ostringstream text;
  text << "family=" << familyName(s.family) << " v4=" << s.of(Family::ipv4).enabled
       << " v6=" << s.of(Family::ipv6).enabled << " html=" << s.htmlEnabled << " pint=" << pintValue(s);
  return text.str();
}

// Starts as a failure with no text, so a result that was never filled in cannot pass for success.
struct Outcome {
  bool ok = false;
  std::string error;
};

// Validates in this process. Every name used here is accepted or refused by
// the C library without a query to a name server. The whole refusal must
// come back in the error text: nothing may reach standard output directly.
Outcome validate(Settings& s) {
  // The settings come in by reference: the caller reads the settled families from the same object
  // afterwards.
  Outcome outcome;
  testing::internal::CaptureStdout();
  Failure failure;
  outcome.ok = validateSettings(s, verifyHost, &failure);
  outcome.error = failure.text;
  // Ends the capture begun above, which must happen on every path before the next capture starts.
  // It is an EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that returns an Outcome.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return outcome;
}

// Validates under another real user id, which this process must not give
// up: the child reports the result by its status and the error on its
// standard output.
scratch::Run validateAs(Settings s, uid_t uid) {
  // The settings are a copy and the lambda runs in the child, so nothing validation settles there
  // comes back to the caller; only the exit status and the printed text do.
  return scratch::inChild([&] {
    // 99 differs from the 0 and 1 used for the result below, so a failed switch of user fails the
    // status comparison instead of looking like a refusal.
    if (setuid(uid) != 0) _exit(99);
    Failure failure;
    const bool ok = validateSettings(s, verifyHost, &failure);
    // The flush is needed because _exit discards whatever is still buffered in the stream.
    std::cout << failure.text << std::flush;
    // _exit rather than exit, so that the child does not run the exit handlers and static
    // destructors it inherited from the test process.
    _exit(ok ? 0 : 1);
  });
}

// With both targets present the choice decides which family is enabled. With one target empty, the
// family that has a target wins over the choice, even when the choice names the other one.
TEST(ValidateSettings, SettlesTheFamilies) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    const char* settled;
  } cases[] = {
      {"both targets", [](Settings&) {}, "family=both v4=1 v6=1 html=0 pint=1"},
      {"IPv4 only despite -6",
       [](Settings& s) {
         s.of(Family::ipv6).target.clear();
         s.family = FamilyChoice::ipv6;
       },
       "family=4 v4=1 v6=0 html=0 pint=1"},
      {"IPv6 only despite -4",
       [](Settings& s) {
         s.of(Family::ipv4).target.clear();
         s.family = FamilyChoice::ipv4;
       },
       "family=6 v4=0 v6=1 html=0 pint=1"},
      {"both with -4", [](Settings& s) { s.family = FamilyChoice::ipv4; },
       "family=4 v4=1 v6=0 html=0 pint=1"},
      {"both with -6", [](Settings& s) { s.family = FamilyChoice::ipv6; },
       "family=6 v4=0 v6=1 html=0 pint=1"},
      // A one-character target is not verified (it would be refused).
      {"one-character IPv4 target",
       [](Settings& s) {
         // With the IPv6 target empty the family settles on 4, but v4 stays 0 because only a
         // verified target enables its family. Validation still succeeds, so a true result does
         // not promise an enabled family.
         s.of(Family::ipv4).target = ":";
         s.of(Family::ipv6).target.clear();
       },
       "family=4 v4=0 v6=0 html=0 pint=1"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that no case finds files created by an earlier one.
    scratch::Dir dir;
    Settings s = baseSettings(dir);
    c.change(s);
    const Outcome outcome = validate(s);
    EXPECT_TRUE(outcome.ok) << c.what << ": " << outcome.error;
    EXPECT_EQ(settled(s), c.settled) << c.what;
  }
}

// One family is given file names of its own while the other keeps log and errors. A file opened
// for the wrong family then shows up as an extra directory entry.
TEST(ValidateSettings, TouchesOnlyTheFilesOfMonitoredFamilies) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.of(Family::ipv6).logFile = dir / "log6";
  s.of(Family::ipv6).errfile = dir / "errors6";
  s.family = FamilyChoice::ipv4;
  EXPECT_TRUE(validate(s).ok);
  // The whole listing is compared, so both a missing file and a stray log6 or errors6 fail here.
  EXPECT_EQ(scratch::entries(dir.path), (std::vector<std::string>{"errors", "log"}));

  scratch::Dir dir6;
  s = baseSettings(dir6);
  // The mirror image: now the IPv4 names are moved away, and IPv6 keeps the plain ones.
  s.of(Family::ipv4).logFile = dir6 / "log4";
  s.of(Family::ipv4).errfile = dir6 / "errors4";
  s.family = FamilyChoice::ipv6;
  EXPECT_TRUE(validate(s).ok);
  EXPECT_EQ(scratch::entries(dir6.path), (std::vector<std::string>{"errors", "log"}));
  // Existing content is never truncated.
  scratch::writeText(dir6 / "log", "kept\n");
  // Validates the same object a second time, so this also shows that already settled settings are
  // accepted again.
  EXPECT_TRUE(validate(s).ok);
  EXPECT_EQ(readText(dir6 / "log"), "kept\n");
}

TEST(ValidateSettings, RefusesWithItsMessages) {
  // The parent directory is absent, so creating the file fails with ENOENT even for root, whom
  // permissions would not stop.
  const std::string missing = "/nonexistent-kelvo-dir/file";
  // Built with strerror so that the expected text follows the wording of the C library in use.
  const std::string noEntry = std::string(" for writing: ") + std::strerror(ENOENT) + "\n";
  const std::string findIPv4 = "Could not find IPv4 host ";
  const std::string pintLines =
      "The value of pint may not exceed or be equal to the value of interval or dinterval\n"
      "It should preferably be set a tad lower due to timeouts etc.\n";
  const std::string mixed =
      "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the same "
      "file.\nUse separate files and try again.\n";
  // The text in out is compared whole, so a second message after the first refusal would fail the
  // case. It is a std::string because several texts are put together at run time.
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    std::string out;
  } cases[] = {
      {"no target",
       [](Settings& s) {
         s.of(Family::ipv4).target.clear();
         s.of(Family::ipv6).target.clear();
       },
       "Supply a valid IPv4 or IPv6 address, either by editing /usr/local/etc/kelvo.conf or\n"
       "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
       "information on kelvo usage.\n"},
      {"no IPv6 log", [](Settings& s) { s.of(Family::ipv6).logFile.clear(); },
       "You have to specify a file to log to.\n"},
      {"IPv6 log", [&](Settings& s) { s.of(Family::ipv6).logFile = missing; },
       "Could not open IPv6 log: " + missing + noEntry},
      {"IPv6 error log", [&](Settings& s) { s.of(Family::ipv6).errfile = missing; },
       "Could not open IPv6 error log: " + missing + noEntry},
      {"IPv6 html", [&](Settings& s) { s.of(Family::ipv6).htmlFile = missing; },
       "Could not open IPv6 html file:  " + missing + noEntry},
      {"IPv4 html", [&](Settings& s) { s.of(Family::ipv4).htmlFile = missing; },
       "Could not open IPv4 htmlFile: " + missing + noEntry},
      {"IPv4 target", [](Settings& s) { s.of(Family::ipv4).target = "::1"; }, findIPv4 + "::1\n"},
      {"IPv4 error log", [&](Settings& s) { s.of(Family::ipv4).errfile = missing; },
       "Could not open IPv4 error log: " + missing + noEntry},
      {"IPv4 log",
       [&](Settings& s) {
         // Choosing IPv4 alone keeps the IPv6 files out of the run, so the refusal can only come
         // from the IPv4 log.
         s.of(Family::ipv4).logFile = missing;
         s.family = FamilyChoice::ipv4;
       },
       "Could not open " + missing + noEntry},
      {"IPv4 log is a directory",
       [&](Settings& s) {
         // An existing directory cannot be opened for writing and gives EISDIR, the error that
         // brings the additional hint about an empty logFile field.
         s.of(Family::ipv4).logFile = "/tmp";
         s.family = FamilyChoice::ipv4;
       },
       "Could not open /tmp for writing: " + std::string(std::strerror(EISDIR)) +
           "\nThis usually happens if you leave the logFile field empty in the configuration "
           "file\n"},
      {"IPv6 target", [](Settings& s) { s.of(Family::ipv6).target = "127.0.0.1"; }, findIPv4 + "127.0.0.1\n"},
      {"IPv4 fallback", [](Settings& s) { s.of(Family::ipv4).fallback = "::1"; },
       findIPv4 + "::1\nFallback IPv4 address failed verification\n"},
      {"IPv6 fallback", [](Settings& s) { s.of(Family::ipv6).fallback = "127.0.0.1"; },
       findIPv4 + "127.0.0.1\nFallback IPv6 address failed verification\n"},
      {"pint equal to interval",
       [](Settings& s) {
         // The base pint is 1, so 1 against an interval of 1 tests equality, while 1 is well below
         // the dinterval of 6. Reaching either of the two values is enough for a refusal.
         s.interval = 1;
         s.dinterval = 6;
       },
       "pint=1\ninterval=1\n" + pintLines},
      {"pint above dinterval shows interval",
       [](Settings& s) {
         // Only the leading number counts, so this reads as 2.5. That is below the interval of 10
         // but above the dinterval of 2, so dinterval causes the refusal although the message
         // prints interval=10.
         s.pint = "2.5abc";
         s.interval = 10;
         s.dinterval = 2;
       },
       "pint=2.5\ninterval=10\n" + pintLines},
      {"IPv6 log is its HTML copy",
       [](Settings& s) {
         // The IPv6 log and its HTML copy both become log6, while the IPv4 pair stays log and
         // log.html. Only the IPv6 pair can cause the refusal.
         s.of(Family::ipv6).logFile = s.of(Family::ipv4).logFile + "6";
         s.of(Family::ipv6).htmlFile = s.of(Family::ipv6).logFile;
         s.of(Family::ipv4).htmlFile = s.of(Family::ipv4).logFile + ".html";
       },
       mixed},
      {"IPv4 log is its HTML copy", [](Settings& s) { s.of(Family::ipv4).htmlFile = s.of(Family::ipv4).logFile; }, mixed},
      // Before the targets: a setting that can never work is refused
      // whatever the targets are.
      {"IPv4 gateway of the other family",
       [](Settings& s) {
         s.of(Family::ipv4).gateway = "2001:db8::1";
         s.of(Family::ipv4).target = "::1";
       },
       "kelvo: the value of gateway must be auto, none or an IPv4 address, not '2001:db8::1'\n"},
      {"IPv6 gateway by name", [](Settings& s) { s.of(Family::ipv6).gateway = "router"; },
       "kelvo: the value of gateway6 must be auto, none or an IPv6 address, not 'router'\n"},
      {"IPv6 gateway of an unmonitored family",
       [](Settings& s) {
         // The IPv6 gateway is refused although only IPv4 is chosen: the gateway check does not
         // depend on which families are monitored. The value also shows that the keywords are
         // case-sensitive, since auto would be accepted.
         s.family = FamilyChoice::ipv4;
         s.of(Family::ipv6).gateway = "Auto";
       },
       "kelvo: the value of gateway6 must be auto, none or an IPv6 address, not 'Auto'\n"},
      {"empty gateway", [](Settings& s) { s.of(Family::ipv4).gateway.clear(); },
       "kelvo: the value of gateway must be auto, none or an IPv4 address, not ''\n"},
      {"sla above 100", [](Settings& s) { s.sla = "100.1"; },
       "kelvo: the value of sla must be a percentage above 0 and at most 100, such as 99.9, not "
       "'100.1'\n"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    Settings s = baseSettings(dir);
    c.change(s);
    const Outcome outcome = validate(s);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(outcome.error, c.out) << c.what;
  }
}

// A path of length bytes made of parts of at most 200 bytes.
std::string pathOfLength(size_t length) {
  // Each round adds 201 bytes, a slash and 200 letters, and the last part fills up the rest. For
  // 500 the path grows to 201 and 402, then a slash and 97 letters complete it. Keeping the parts
  // short means only the length of the whole path can be refused. The length must be at least 1,
  // as the subtraction below is unsigned.
  std::string path;
  while (path.size() + 201 < length) path += "/" + std::string(200, 'd');
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

// A value as long as the system allows gets past the check of its length;
// one byte more is refused, naming the limit, before anything else is
// looked at. The limit is the one the refusal of a far longer value names.
TEST(ValidateSettings, RefusesValuesLongerThanTheSystemAllows) {
  // The field says which text of the settings receives the value. The HTML case measures one part
  // of a path instead of the whole, and replaces far by 1000: a megabyte would also exceed the
  // limit on the whole path and could bring the other complaint.
  struct Case {
    const char* name;
    TextField field;
    std::function<std::string(size_t)> value;  // a value of the given length
    const char* complaint;
    size_t far = 1 << 20;  // a length far beyond the limit
  } cases[] = {
      {"cmd4dn", familyField(Family::ipv4, &FamilyConfig::downHook), [](size_t n) { return std::string(n, ':'); }, "is longer than"},
      {"cmd6up", familyField(Family::ipv6, &FamilyConfig::upHook), [](size_t n) { return std::string(n, ':'); }, "is longer than"},
      {"ip", familyField(Family::ipv4, &FamilyConfig::target), [](size_t n) { return std::string(n, 'a'); }, "is longer than"},
      {"fbip6", familyField(Family::ipv6, &FamilyConfig::fallback), [](size_t n) { return std::string(n, 'a'); }, "is longer than"},
      {"iface", commonField(&Settings::iface), [](size_t n) { return std::string(n, 'e'); }, "is longer than"},
      {"logFile", familyField(Family::ipv4, &FamilyConfig::logFile), pathOfLength, "is longer than"},
      {"errfile6", familyField(Family::ipv6, &FamilyConfig::errfile), pathOfLength, "is longer than"},
      {"htmlFile", familyField(Family::ipv4, &FamilyConfig::htmlFile),
       [](size_t n) { return "/tmp/" + std::string(n, 'p') + "/log"; }, "has a part longer than",
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Dir dir;
    // Builds new settings on every call, so the three lengths tried for a field do not influence
    // each other. The returned text tells which check stopped the run.
    const auto refusal = [&](size_t length) {
      Settings s = baseSettings(dir);
      // What validation says right after the lengths, before any name is
      // looked up.
      s.of(Family::ipv6).logFile.clear();
      textOf(s, c.field) = c.value(length);
      return validate(s).error;
    };
    // Everything before the limit itself, which is left open because it differs between systems
    // and fields.
    const std::string head = std::string("kelvo: the value of ") + c.name + " " + c.complaint +
                             " the system allows (at most ";
    const std::string far = refusal(c.far);
    // rfind with position 0 tests whether the text starts with head. This must be an ASSERT:
    // without that start, the substr and stoul below would read something else or throw.
    ASSERT_EQ(far.rfind(head, 0), 0u) << far;
    // stoul stops at the first character that is not a digit, so from a text ending in 255 bytes)
    // it takes 255.
    const size_t most = std::stoul(far.substr(head.size()));
    EXPECT_EQ(far, head + std::to_string(most) + " bytes)\n");
    // At exactly the limit the length check passes, and the empty IPv6 log is what gets refused
    // next.
    EXPECT_EQ(refusal(most), "You have to specify a file to log to.\n");
    // The same text as for the far longer value, since the refusal names the limit and not the
    // length it was given.
    EXPECT_EQ(refusal(most + 1), far);
  }
}

// The two fallbacks are the ones refused in the table above, where both families are monitored.
// Here only the choice of the other family makes them acceptable.
TEST(ValidateSettings, IgnoresTheFallbackOfAnUnmonitoredFamily) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.family = FamilyChoice::ipv6;
  s.of(Family::ipv4).fallback = "::1";
  EXPECT_TRUE(validate(s).ok);
  s = baseSettings(dir);
  s.family = FamilyChoice::ipv4;
  s.of(Family::ipv6).fallback = "127.0.0.1";
  EXPECT_TRUE(validate(s).ok);
}

// The boundary lies at 0.2, which is itself refused without root, while 0.21 is allowed. An empty
// or negative pint is refused to an ordinary user as well, so neither gets around the limit, and
// root may even use 0.
TEST(ValidateSettings, LowPacketIntervalNeedsRoot) {
  KELVO_UNIT_REQUIRE_ROOT("to run the cases as root and as nobody");
  const std::string refusal =
      "Setting pint this low is incredibly unwise and requires root privilegies. Aborting..\n";
  struct Case {
    const char* pint;
    uid_t uid;
    bool ok;
  } cases[] = {
      {"0.2", kNobody, false}, {"0.2", 0, true},          {"0.21", kNobody, true},
      {"", kNobody, false},    {"-1", kNobody, false},    {"0", 0, true},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    // The directory belongs to root, and the child running as nobody has to create the log and
    // error log in it.
    chmod(dir.path.c_str(), 0777);
    Settings s = baseSettings(dir);
    s.pint = c.pint;
    const std::string where = std::string("pint '") + c.pint + "' uid " + std::to_string(c.uid);
    // The test already runs as root, so these cases need no child and can go through validate.
    if (c.uid == 0) {
      const Outcome outcome = validate(s);
      EXPECT_EQ(outcome.ok, c.ok) << where << ": " << outcome.error;
      continue;
    }
    const scratch::Run run = validateAs(s, c.uid);
    // A child that could not change its user id exits with 99 and fails here whichever result was
    // expected.
    EXPECT_EQ(run.status, c.ok ? 0 : 1) << where << ": " << run.out;
    // An accepted run must print nothing at all; a refused one prints exactly the refusal.
    EXPECT_EQ(run.out, c.ok ? "" : refusal) << where;
  }
}

TEST(ValidateSettings, GivesNewHtmlLogsOneHeader) {
  scratch::Dir dir;
  Settings s = baseSettings(dir);
  s.of(Family::ipv4).htmlFile = dir / "log.html";
  s.of(Family::ipv6).htmlFile = dir / "log6.html";
  s.family = FamilyChoice::ipv4;  // the IPv6 copy is still prepared
  // Created before validation, so that one HTML log already exists and the other is new.
  scratch::writeText(s.of(Family::ipv4).htmlFile, "existing\n");
  ASSERT_TRUE(validate(s).ok);
  EXPECT_EQ(settled(s), "family=4 v4=1 v6=0 html=1 pint=1");
  EXPECT_EQ(readText(s.of(Family::ipv4).htmlFile), "existing\n");
  EXPECT_EQ(readText(s.of(Family::ipv6).htmlFile), kHeader);
  // By now the IPv6 copy exists, so the second run must leave it with a single header.
  EXPECT_TRUE(validate(s).ok);
  EXPECT_EQ(readText(s.of(Family::ipv6).htmlFile), kHeader);

  // The header of a new file stays when the same name is then refused as
  // the plain log.
  scratch::Dir same;
  s = baseSettings(same);
  // The HTML log is prepared before the plain log is checked against it, so the file already holds
  // the header when the clash is refused.
  s.of(Family::ipv4).htmlFile = s.of(Family::ipv4).logFile;
  s.family = FamilyChoice::ipv4;
  EXPECT_FALSE(validate(s).ok);
  EXPECT_EQ(readText(s.of(Family::ipv4).logFile), kHeader);
}

// The same reason string serves all the calls, so the failing call has to come last: the check for
// an empty reason shows that the successes before it wrote nothing.
TEST(VerifyHost, AcceptsResolvableNamesOfTheFamily) {
  std::string reason;
  EXPECT_TRUE(verifyHost("127.0.0.1", Family::ipv4, &reason));
  EXPECT_TRUE(verifyHost("::1", Family::ipv6, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(verifyHost("::1", Family::ipv4, &reason));
  EXPECT_EQ(reason, "Could not find IPv4 host ::1\n");
}

}  // namespace
