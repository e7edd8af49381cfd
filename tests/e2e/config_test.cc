// The configuration search, the file check's messages, the values and the
// files it refuses, and the command line's errors, seen from outside.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The full output of -v. Where a case compares it alone, it also shows that the configuration
// search printed no notice of its own before it.
const char kVersionLine[] = "kelvo-1.1.5+ipv6\n";
// Printed when neither system path gives a file and the command line is empty. The unreadable
// file's case expects this same text after its own error.
const char kMissing[] =
    "No /usr/local/etc/kelvo.conf file was found. And no command line arguments is available.\n"
    "Refer to 'man kelvo' or 'kelvo --help' for further information.\n";

// The time limit matters because a start that wrongly gets past its configuration would go on to
// monitor instead of ending.
e2e::RunResult runKelvo(const e2e::Sandbox& sandbox, std::vector<std::string> args,
                        bool asNobody = false) {
  e2e::RunOptions options;
  options.args = std::move(args);
  options.asNobody = asNobody;
  options.timeout = 10;
  return sandbox.run(options);
}

// nobody needs a home it can create its state directory in.
void giveHomeToNobody(const e2e::Sandbox& sandbox) {
  // A failed ASSERT returns from this helper alone: the calling test is marked as failed but
  // carries on. Changing the owner takes root, so callers check KELVO_REQUIRE_ROOT first.
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(sandbox.home().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

// What is found at the two system configuration paths decides which file
// is read, and what is said about it.
struct SearchCase {
  // Also becomes the suffix of the test's name, so it must be unique in the list and hold nothing
  // but letters, digits and underscores.
  const char* name;
  const char* usrLocalEtc;  // nullptr: no file there
  const char* etc;
  std::vector<std::string> args;
  int status;
  std::string out;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SearchCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class ConfigSearchOrder : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ConfigSearchOrder, ReadsTheFileItFindsFirst) {
  KELVO_REQUIRE_NAMESPACES();
  const SearchCase& c = GetParam();
  e2e::Sandbox sandbox;
  // The files go into the sandbox's own directories, while the expected messages name the paths as
  // the program sees them, /usr/local/etc and /etc.
  if (c.usrLocalEtc) e2e::writeFile(sandbox.usrLocalEtc() + "/kelvo.conf", c.usrLocalEtc);
  if (c.etc) e2e::writeFile(sandbox.etcUpper() + "/kelvo.conf", c.etc);
  const auto r = runKelvo(sandbox, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ConfigSearchOrder,
    ::testing::Values(
        SearchCase{"ReadsTheFirstPathWithoutNotice",
                   "ip=127.0.0.1\npint=1e-3\n",
                   "bogus\n",
                   {},
                   1,
                   "The value of pint must not contain anything but decimal numbers\n"
                   "Please edit /usr/local/etc/kelvo.conf at line 2.\nAborting...\n"},
        SearchCase{
            "FirstPathWinsOverTheFallback", "ip=127.0.0.1\n", "bogus\n", {"-v"}, 0, kVersionLine},
        SearchCase{"FallsBackOnEtcWithANotice",
                   nullptr,
                   "# kelvo\nip=127.0.0.1\nbogus line\n",
                   {},
                   1,
                   "Could not find /usr/local/etc/kelvo.conf. Falling back on /etc/kelvo.conf\n"
                   "Unknown argument: bogus line\n in config file at line 3\n"},
        SearchCase{"NoFileWithArgumentsGoesOn", nullptr, nullptr, {"-v"}, 0, kVersionLine}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The missing file is fatal here because there are no arguments either; with -v the same search
// goes on, as the last case above shows.
TEST(ConfigSearch, NoFileAndNoArgumentsStops) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  const auto r = runKelvo(sandbox, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kMissing);
  EXPECT_EQ(r.err, "");
  // The state directory is prepared before the search.
  EXPECT_TRUE(e2e::fileExists(sandbox.state("tot")));
}

TEST(ConfigSearch, WarnsAboutAnotherOwnerOfTheFallbackOnly) {
  KELVO_REQUIRE_NAMESPACES();
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  giveHomeToNobody(sandbox);
  e2e::writeFile(sandbox.etcUpper() + "/kelvo.conf", "ip=127.0.0.1\n");
  // The file belongs to root, who runs the test, and the program runs as nobody. The owner warning
  // comes before the notice about falling back.
  auto r = runKelvo(sandbox, {"-v"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "WARNING: You are not the owner of /etc/kelvo.conf\nAttempting to proceed...\n"
            "Could not find /usr/local/etc/kelvo.conf. Falling back on /etc/kelvo.conf\n" +
                std::string(kVersionLine));

  // The fallback file stays in place. The first path now wins, and although root owns this file
  // too, no warning is expected.
  e2e::writeFile(sandbox.usrLocalEtc() + "/kelvo.conf", "ip=127.0.0.1\n");
  r = runKelvo(sandbox, {"-v"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersionLine);
}

TEST(ConfigSearch, UnreadableFileCountsAsMissing) {
  KELVO_REQUIRE_NAMESPACES();
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  giveHomeToNobody(sandbox);
  // Mode 0600 shuts out nobody but would not stop root, hence the run as another user. The search
  // reports the failed open and then ends as if there were no file at all.
  e2e::writeFile(sandbox.usrLocalEtc() + "/kelvo.conf", "ip=127.0.0.1\n", 0600);
  const auto r = runKelvo(sandbox, {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Could not open /usr/local/etc/kelvo.conf for reading..Permission denied\n" +
                std::string(kMissing));
}

TEST(ConfigOption, ResolvesTheNameAgainstTheStartDirectory) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  sandbox.writeConfig("interval=5\ninterval=x\n", "k.conf");
  auto r = runKelvo(sandbox, {"-config", "k.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "The value of 'interval' must be of type integer\nEdit " + sandbox.work() +
                       "/k.conf at line 2.\n");

  // The leading "./" is gone from the reported path, and -s does not silence this error.
  r = runKelvo(sandbox, {"-s", "-config", "./absent.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not read " + sandbox.work() + "/absent.conf\nAborting...\n");
}

TEST(CommandLineErrors, GoToStandardOutputWithStatusOne) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  // Taken from the program itself, so that the cases below follow a change of the help text. The
  // check of its first line stops the test before a wrong or empty text becomes part of what is
  // expected.
  const std::string usage = runKelvo(sandbox, {"--help"}).out;
  ASSERT_EQ(usage.rfind("usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n", 0), 0u) << usage;
  const std::string below =
      " should not be less than or equal to 3 seconds, as the timeout for two ICMP requests\n"
      "is roughly 3 seconds. Setting dinterval to this will result in more than one request "
      "at once.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The limit is inclusive: 3 itself is refused. In the case with two arguments the complaint
  // names the second, since -status is known. The -dinterval message alone ends in "Exiting...".
  const Case cases[] = {
      {{"-ip"}, "Option -ip requires an argument\n\n" + usage},
      {{"-sd"}, "Unknown command line argument: -sd\n\n" + usage},
      {{"-status", "--quit"}, "Unknown command line argument: --quit\n\n" + usage},
      {{"-pint", "1e3"},
       "The value of pint must not contain anything but decimal numbers\nAborting...\n"},
      {{"-interval", "5s"}, "The value of -interval must be of type integer\n"},
      {{"-interval", "3"}, "-interval" + below},
      {{"-dinterval", "-5"}, "-dinterval" + below + "Exiting...\n"},
  };
  for (const auto& c : cases) {
    const auto r = runKelvo(sandbox, c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.out, c.out) << where;
    EXPECT_EQ(r.err, "") << where;
  }
}

// Configuration values the C interfaces would see cut short, and files
// that others may have written.

TEST(ConfigRefusal, NulByteInAValueRunsNoProbe) {
  // A fresh sandbox for each key keeps the record of ping calls from carrying over.
  for (const std::string key : {"ip", "fbip", "ip6", "fbip6", "iface", "pint"}) {
    SCOPED_TRACE(key);
    e2e::Sandbox sandbox;
    sandbox.installFakePing();
    // The value goes on after the NUL byte with what would still pass as
    // the value alone.
    const std::string alone = key == "pint"                    ? "0.5"
                              : key == "ip6" || key == "fbip6" ? "::1"
                                                               : "127.0.0.1";
    const std::string value = alone + std::string("\0" "1", 2);
    // Every other line is one a quick start takes.
    std::vector<std::string> lines = {"interval=1", "dinterval=1"};
    // The key under test is left out of the valid lines, so that it is not given twice.
    if (key != "pint") lines.push_back("pint=0.5");
    if (key != "ip") lines.push_back("ip=127.0.0.1");
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const std::string config = sandbox.writeConfig(text + key + "=" + value + "\n");
    const size_t line = lines.size() + 1;
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "kelvo: " + config + ": line " + std::to_string(line) +
                              ": the value of " + key + " holds a NUL byte\n");
    // The refusal has to come before the first probe, not after a ping with the shortened value.
    EXPECT_EQ(sandbox.pingCalls(), "");
  }
}

// A value longer than exec, the resolver or the file system takes would
// fail only later, when nobody is there to read why.
TEST(ConfigRefusal, OversizedValuesAreRefusedAtStart) {
  struct Case {
    std::string key;
    std::string value;
    std::string complaint;
  };
  // Each value is far above its limit: Linux takes at most 128 KiB in one exec argument, against
  // 200000 bytes here. The logFile value is filled in below, as it needs the sandbox's path.
  const Case cases[] = {
      {"cmd4dn", std::string(200000, ':'), "is longer than"},
      {"iface", std::string(200000, 'e'), "is longer than"},
      {"ip", std::string(2000, 'a'), "is longer than"},
      {"logFile", "", "has a part longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    e2e::Sandbox sandbox;
    std::string value = c.value;
    // The path as a whole is short; its 300-byte directory name is what exceeds the usual limit of
    // 255 bytes for one part.
    if (c.key == "logFile") value = sandbox.work() + "/" + std::string(300, 'l') + "/log";
    const std::string config = e2e::writeQuickConfig(
        sandbox, std::string(c.key == "ip" ? "" : "ip=127.0.0.1\n") +
                     "interval=1\ndinterval=1\npint=0.21\n" + c.key + "=" + value + "\n");
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1);
    std::smatch found;
    // The limit belongs to the system, so it is read from the message and not fixed here. The
    // match refers into result.out, which must therefore outlive it.
    const std::regex line("kelvo: the value of " + c.key + " " + c.complaint +
                          " the system allows \\(at most ([0-9]+) bytes\\)\n");
    ASSERT_TRUE(std::regex_match(result.out, found, line)) << result.out.substr(0, 500);
    const size_t most = std::stoul(found[1]);
    // For logFile the limit applies to one part of the path, so it is compared with that part's
    // 300 bytes and not with the whole value.
    EXPECT_LT(most, c.key == "logFile" ? 300u : value.size());
    EXPECT_GT(most, 0u);
    EXPECT_EQ(sandbox.pingCalls(), "");
  }
}

// Whoever may write the configuration decides what the hooks run.
TEST(ConfigRefusal, FileWritableByOthersIsNotRead) {
  struct Case {
    int mode;
    const char* modeText;
    bool refused;
  };
  // 0664 lets the group write and 0646 lets others write; either bit alone is enough for a
  // refusal.
  for (const Case& c : {Case{0664, "0664", true}, Case{0646, "0646", true},
                        Case{0644, "0644", false}, Case{0600, "0600", false}}) {
    SCOPED_TRACE(c.modeText);
    e2e::Sandbox sandbox;
    // A line that is an error once read shows that the file was read.
    const std::string config = sandbox.writeConfig("bogus\n");
    // Set with chmod because the umask, which can clear write bits when a file is created, does
    // not apply to it.
    chmod(config.c_str(), static_cast<mode_t>(c.mode));
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    // The status is 1 whether the file is refused or read and found wrong, so the output has to
    // tell the two apart.
    EXPECT_EQ(result.status, 1);
    if (c.refused)
      EXPECT_EQ(result.out, "kelvo: " + config + " is writable by others than its owner (mode " +
                                c.modeText + "); refusing to read it\n");
    else
      EXPECT_TRUE(e2e::contains(result.out, "line 1")) << result.out;
  }
}

}  // namespace
