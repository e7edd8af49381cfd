/*
 * Writes short configuration texts to a scratch file, lets readConfigFile parse them into fresh
 * defaults, and compares the resulting fields or the whole error text with tables of cases. The
 * fixture holds the path and the settings; its read() resets the settings on each call, so one
 * case cannot leak into the next. The later tests call checkFile directly and capture standard
 * output, because its warning and open failure are printed there and not returned. The last of
 * them runs it in a child process, where root can be given up.
 */
#include "config/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::writeText;

// The framework builds a new fixture for each TEST_F, so each test has its own directory. After
// read() returns, the parsed record stays in settings_ for the test to inspect, whether or not the
// parse succeeded.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Reads content as a configuration file into fresh defaults.
  bool read(const std::string& content, std::string* error) {
    scratch::writeText(path_, content);
    // Starting again from the defaults matters because some keys append: two cases that each hold
    // "ip=a" would otherwise add up to "aa". Home "/h" makes default paths predictable, such as
    // "/h/.kelvo/log".
    settings_ = defaultSettings("/h", "/w");
    Failure failure;
    const bool read = readConfigFile(path_, settings_, &failure);
    *error = failure.text;
    return read;
  }

  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // built from dir_.
  scratch::Dir dir_;
  const std::string path_ = dir_ / "kelvo.conf";
  Settings settings_;
};

// One file content and the single field it is checked against. Some contents appear twice with
// different fields, to show that setting one family's field leaves the other family's alone.
struct TextCase {
  std::string content;
  TextField field;
  std::string expected;
};

// The rows pin down how repeated keys behave: ip and cmd6dn append ("a" then "b" gives "ab"),
// while logFile, metricsFile, sla and pint keep the last value. A line that starts with a space is
// passed over without an error, and text after a value's "#" stays part of the value. The
// character after a hook or logFile6 key is not checked, so "cmd4dnX/bin/true" gives "/bin/true".
TEST_F(ConfigFileTest, SetsTextFieldsByTheirKind) {
  // Used in a row without a final line feed, so it shows both that a long line is not cut and that
  // an unterminated last line still counts.
  const std::string longValue(100000, 'x');
  const TextCase cases[] = {
      {"ip=10.0.0.1\n# comment\n\n ip=9.9.9.9\n", familyField(Family::ipv4, &FamilyConfig::target), "10.0.0.1"},
      {"ip=a\nip=b\n", familyField(Family::ipv4, &FamilyConfig::target), "ab"},
      {"ip=a\nip=\n", familyField(Family::ipv4, &FamilyConfig::target), "a"},
      {"ip=a b # c", familyField(Family::ipv4, &FamilyConfig::target), "a b # c"},
      {"iface=em0\n", commonField(&Settings::iface), "em0"},
      {"ip6=::1\nfbip6=::2\n", familyField(Family::ipv6, &FamilyConfig::target), "::1"},
      {"ip6=::1\nfbip6=::2\n", familyField(Family::ipv6, &FamilyConfig::fallback), "::2"},
      {"fbip6=::2\nfbip=f\n", familyField(Family::ipv4, &FamilyConfig::fallback), "f"},
      {"cmd4dnX/bin/true\n", familyField(Family::ipv4, &FamilyConfig::downHook), "/bin/true"},
      {"cmd4dn\n", familyField(Family::ipv4, &FamilyConfig::downHook), ""},
      {"cmd4up=echo up\r\n", familyField(Family::ipv4, &FamilyConfig::upHook), "echo up\r"},
      {"cmd6dn=a\ncmd6dn=b\n", familyField(Family::ipv6, &FamilyConfig::downHook), "ab"},
      {"cmd6up=c\n", familyField(Family::ipv6, &FamilyConfig::upHook), "c"},
      {"cmd4up=" + longValue, familyField(Family::ipv4, &FamilyConfig::upHook), longValue},
      // errfile6 is tested before errfile, which would otherwise claim it.
      {"errfile6=/e6\n", familyField(Family::ipv6, &FamilyConfig::errfile), "/e6"},
      {"errfile6=/e6\n", familyField(Family::ipv4, &FamilyConfig::errfile), "/h/.kelvo/errors"},
      {"errfile=/e\n", familyField(Family::ipv4, &FamilyConfig::errfile), "/e"},
      {"errfile=\n", familyField(Family::ipv4, &FamilyConfig::errfile), ""},
      {"logFile=a\nlogFile=b\n", familyField(Family::ipv4, &FamilyConfig::logFile), "b"},
      {"logFile=\n", familyField(Family::ipv4, &FamilyConfig::logFile), ""},
      {"logFile6=/l6\n", familyField(Family::ipv6, &FamilyConfig::logFile), "/l6"},
      {"logFile6=/l6\n", familyField(Family::ipv4, &FamilyConfig::logFile), "/h/.kelvo/log"},
      {"logFile6x/l6\n", familyField(Family::ipv6, &FamilyConfig::logFile), "/l6"},
      {"htmlFile6=/h6\n", familyField(Family::ipv6, &FamilyConfig::htmlFile), "/h6"},
      {"htmlFile6=/h6\n", familyField(Family::ipv4, &FamilyConfig::htmlFile), ""},
      {"htmlFile=/h\n", familyField(Family::ipv4, &FamilyConfig::htmlFile), "/h"},
      {"metricsFile=a\nmetricsFile=/m.prom\n", commonField(&Settings::metricsFile), "/m.prom"},
      {"metricsFile=/m.prom\nmetricsFile=\n", commonField(&Settings::metricsFile), ""},
      {"gateway=192.0.2.1\n", familyField(Family::ipv4, &FamilyConfig::gateway), "192.0.2.1"},
      {"gateway6=none\n", familyField(Family::ipv6, &FamilyConfig::gateway), "none"},
      {"gateway6=none\n", familyField(Family::ipv4, &FamilyConfig::gateway), "auto"},
      {"sla=99.5\nsla=99.9\n", commonField(&Settings::sla), "99.9"},
      {"pint=0.50\n", commonField(&Settings::pint), "0.50"},
      {"pint=-1\npint=1,5\n", commonField(&Settings::pint), "1,5"},
  };
  for (const auto& c : cases) {
    std::string error;
    // A refused case ends the test here, since comparing fields after a failed read would say
    // nothing about the value. The parser's message is printed with the content.
    ASSERT_TRUE(read(c.content, &error)) << c.content << error;
    EXPECT_EQ(textOf(settings_, c.field), c.expected) << c.content;
  }
}

// Repeated interval lines join their digits: 1 then 5 gives 15, and the default 10 takes no part.
// An empty value gives 0 instead of keeping the default. For the switches the word only has to
// occur in the text, so "untrue" turns daemonize on, and "false" wins when both words are on the
// line. Each row states all four fields, so a line that changed a neighbour would show up.
TEST_F(ConfigFileTest, ReadsNumbersAndSwitches) {
  struct Case {
    const char* content;
    int interval, dinterval;
    bool daemonize, nobeep;
  };
  const Case cases[] = {
      {"interval=1\ninterval=5\n", 15, 6, true, false},
      {"interval=\n", 0, 6, true, false},
      {"interval=-2\ndinterval= 7\n", -2, 7, true, false},
      {"dinterval=1\n", 10, 1, true, false},
      {"daemonize=false\n", 10, 6, false, false},
      {"daemonize=false\ndaemonize=untrue\n", 10, 6, true, false},
      {"nobeep=true\n", 10, 6, true, true},
      {"nobeep=true\nnobeep=false # true\n", 10, 6, true, false},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(read(c.content, &error)) << c.content << error;
    EXPECT_EQ(settings_.interval, c.interval) << c.content;
    EXPECT_EQ(settings_.dinterval, c.dinterval) << c.content;
    EXPECT_EQ(settings_.daemonize, c.daemonize) << c.content;
    EXPECT_EQ(settings_.nobeep, c.nobeep) << c.content;
  }
}

// The last row sets both switches and then clears quiet, which shows that a later line overrides
// an earlier one and that syslog keeps its value meanwhile.
TEST_F(ConfigFileTest, ReadsTheServiceSwitches) {
  struct Case {
    const char* content;
    bool quiet, syslog;
  };
  const Case cases[] = {
      {"ip=a\n", false, false},
      {"quiet=true\n", true, false},
      {"syslog=true\n", false, true},
      {"quiet=true\nsyslog=true\nquiet=false # true\n", false, true},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(read(c.content, &error)) << c.content << error;
    EXPECT_EQ(settings_.quiet, c.quiet) << c.content;
    EXPECT_EQ(settings_.syslog, c.syslog) << c.content;
  }
}

TEST_F(ConfigFileTest, RefusesBadLinesNamingTheLine) {
  struct Case {
    const char* content;
    std::string expected;  // "P" stands for the file's path
  };
  const Case cases[] = {
      {"ip=a\nhtmlfile=x\n", "Unknown argument: htmlfile=x\n in config file at line 2\n"},
      {"\tip=a\n", "Unknown argument: \tip=a\n in config file at line 1\n"},
      {"#\n\nIp=a\r\n", "Unknown argument: Ip=a\r\n in config file at line 3\n"},
      {"pint=1e-3\n",
       "The value of pint must not contain anything but decimal numbers\n"
       "Please edit P at line 1.\nAborting...\n"},
      {"interval=1\n\ninterval=5s\n",
       "The value of 'interval' must be of type integer\nEdit P at line 3.\n"},
      {"dinterval=x\n", "The value of -dinterval must be of type integer\nEdit P at line 1.\n"},
      {"daemonize=no\n", "Config misspelled at line 1\ndaemonize must be either true or false\n"},
      {"ip=a\nnobeep=1\n", "Config misspelled at line 2\nnobeep must be either true or false\n"},
      {"quiet=yes\n", "Config misspelled at line 1\nquiet must be either true or false\n"},
      {"syslog=on\n", "Config misspelled at line 1\nsyslog must be either true or false\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(read(c.content, &error)) << c.content;
    std::string expected = c.expected;
    if (size_t p = expected.find(" P "); p != std::string::npos)
      expected.replace(p + 1, 1, path_);
    EXPECT_EQ(error, expected) << c.content;
  }
}

TEST_F(ConfigFileTest, KeepsLinesBeforeAnError) {
  std::string error;
  EXPECT_FALSE(read("ip=a\nbogus\nip6=b\n", &error));
  EXPECT_EQ(settings_.of(Family::ipv4).target, "a");
  EXPECT_EQ(settings_.of(Family::ipv6).target, "");
}

// Uses its own record because the fixture's read() would create the file. The return value and
// empty message match those of a file with nothing in it.
TEST_F(ConfigFileTest, MissingFileReadsNothing) {
  Settings settings = defaultSettings("/h", "/w");
  Failure error;
  EXPECT_TRUE(readConfigFile(dir_ / "absent", settings, &error));
  EXPECT_EQ(settings.of(Family::ipv4).logFile, "/h/.kelvo/log");
  EXPECT_EQ(error.text, "");
}

// A missing file is reported only through the return value; nothing is printed for it, unlike a
// file that exists but cannot be opened.
TEST(CheckFile, AnswersWithoutWarningForOwnFiles) {
  scratch::Dir dir;
  writeText(dir / "conf", "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkFile(dir / "conf"), FileStatus::readable);
  EXPECT_EQ(checkFile(dir / "absent"), FileStatus::missing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CheckFile, WarnsAboutAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  scratch::Dir dir;
  const std::string path = dir / "conf";
  writeText(path, "x");
  // A group of -1 leaves the group as it is. The change of owner is asserted because the expected
  // warning depends on it.
  ASSERT_EQ(chown(path.c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
  testing::internal::CaptureStdout();
  // The warning does not alter the answer: a file owned by someone else still counts as readable.
  EXPECT_EQ(checkFile(path), FileStatus::readable);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: You are not the owner of " + path + "\nAttempting to proceed...\n");
}

// Root reads any file, so the unreadable case is tried by a user who owns
// neither the file nor the right to read it.
TEST(CheckFile, ReportsAFileThatCannotBeOpened) {
  scratch::Dir dir;
  const std::string path = dir / "conf";
  writeText(path, "x");
  // Mode 0 denies the owner as well, so a user other than root gets EACCES even on a file of their
  // own.
  chmod(path.c_str(), 0);
  // Other users need to pass through the directory; this way it is the file's own mode that
  // refuses the child after it has changed user.
  chmod(dir.path.c_str(), 0755);
  const bool asRoot = geteuid() == 0;
  // Giving up root with setuid cannot be undone, so it is done in a child and the test process
  // keeps its rights.
  const scratch::Run run = scratch::inChild([&] {
    // Status 2 fails the check of run.status below, so a failed change of user is not mistaken for
    // a wrong answer from checkFile.
    if (asRoot && setuid(65534) != 0) _exit(2);
    std::cout << (checkFile(path) == FileStatus::unreadable ? "unreadable\n" : "other\n");
  });
  // Only the root run changes user and so meets a file it does not own; otherwise no warning is
  // due. The expected output has the warning first, then the open failure, then the child's own
  // line.
  const std::string warning =
      asRoot ? "WARNING: You are not the owner of " + path + "\nAttempting to proceed...\n" : "";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, warning + "Could not open " + path + " for reading.." +
                         std::strerror(EACCES) + "\nunreadable\n");
}

}  // namespace
