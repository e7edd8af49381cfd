/*
 * Checks the shell command lines composed for ping and ping6, and the course of one family's check
 * from its first console line to its outcome. The command line tests compare text, then pass the
 * lines through a real shell in which ping is a function that prints its arguments. The check
 * tests script a fake world with the output and status of each command and read back the outcome,
 * the console text, the commands run and the moments. Most of them go through check(), which
 * captures the console around drive(); the tests of moments and of held lines work closer to the
 * probe because they need values that check() drops.
 */
#include "monitor/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_outside.h"
#include "testing/ping_text.h"
#include "testing/scratch.h"

namespace {

// The IPv4 target and fallback differ in text, so their command lines can be told apart; for IPv6
// both are ::1 and the two lines come out the same. IPv6 is enabled because ping6 is given the
// interface only then, and the argument counts further down rely on that.
Settings probeSettings() {
  Settings settings = defaultSettings("/home/a", "/home/a");
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv4).fallback = "localhost";
  settings.of(Family::ipv6).target = "::1";
  settings.of(Family::ipv6).fallback = "::1";
  settings.of(Family::ipv6).enabled = true;
  return settings;
}

// Every number other than 4 selects IPv6, so a mistyped family in a table would run as IPv6
// instead of failing.
Family familyOf(int number) { return number == 4 ? Family::ipv4 : Family::ipv6; }

// The four lines in the order a cycle may run them: IPv4's target and
// fallback, then IPv6's.
std::vector<std::string> linesOf(const ProbeCommands& commands) {
  // The carried flags of the hostile value test are indexed by this order, so a change here has to
  // be made there too.
  return {commands.families[0].target, commands.families[0].fallback,
          commands.families[1].target, commands.families[1].fallback};
}

// What the tests compare after one check. end is set only for the outcome ended, so a test must
// assert that it holds a value before reading its kind or message.
struct Check {
  ProbeOutcome outcome = ProbeOutcome::unanswered;
  std::optional<LoopEnd> end;
  std::string out;
  std::string err;
};

// One check of the family as a round makes it when the family is alone:
// the target, and the fallback only when the target did not answer and did
// not stop the monitor.
FamilyCheck drive(int family, const Settings& settings, fake::World& world, ProbeOutput& output) {
  // The probe keeps pointers to its lines, its settings and its output rather than copies, so the
  // commands need a named variable that lives until the check is done.
  const ProbeCommands commands = buildProbeCommands(settings);
  const Outside outside = world.outside();
  FamilyProbe probe = familyProbe(settings.of(familyOf(family)), commands.of(familyOf(family)),
                                  consoleOf(settings), pintValue(settings), output);
  startFamilyCheck(probe, outside);
  // A target that cannot be started leaves the phase done already, and the loop body never runs.
  // Otherwise it runs once for the target and once more if a fallback was started. Each run is
  // handed on without a look for a stop signal, so this loop suits only scripts whose commands end
  // by themselves.
  while (probe.phase != FamilyProbe::Phase::done)
    familyCommandEnded(probe, outside.awaitShell().run, outside);
  return probe.check;
}

// Captures both streams around one drive() and keeps the end only if the monitor is to end.
// GoogleTest allows one capture per stream at a time, so this must not be called while a test has
// a capture of its own open.
Check check(int family, const Settings& settings, fake::World& world, ProbeOutput& output) {
  Check result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const FamilyCheck checked = drive(family, settings, world, output);
  result.outcome = checked.outcome;
  if (checked.outcome == ProbeOutcome::ended) result.end = checked.end;
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

// The plain cases hold the punctuation that may stay unquoted. An empty value must become '' or
// the argument would vanish from the command line. A single quote cannot stand inside single
// quotes, so it's becomes 'it', an escaped quote, then 's'. Bytes outside ASCII count as needing
// quotes.
TEST(ShellQuote, LeavesPlainValuesAndQuotesEverythingElse) {
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"fe80::1%em0", "fe80::1%em0"},
      {"host-name_1.example+x,y/z@w", "host-name_1.example+x,y/z@w"},
      {"0.50", "0.50"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(id)", "'$(id)'"},
      {"a\nb", "'a\nb'"},
      {"*", "'*'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.value), c.quoted) << c.value;
  // Kept out of the table because a const char* would end at the NUL. The explicit lengths carry
  // it through: 3 bytes go in, and 5 come out with the two quotes.
  EXPECT_EQ(shellQuote(std::string("a\0b", 3)), std::string("'a\0b'", 5));
}

// Compares whole lines, so option order and spacing count. The IPv4 lines send standard error into
// the pipe and the ping6 lines do not. The interval is inserted as written: 0.50 stays 0.50. With
// IPv6 disabled its lines are still composed, only without -I.
TEST(BuildProbeCommands, ComposesTheFourLines) {
  const struct {
    const char* iface;
    bool ipv6Enabled;
    const char* pint;
    std::vector<std::string> expected;
  } cases[] = {
      {"em0", true, "1.0",
       {"ping -I em0 -i 1.0 -n -c 2 192.0.2.1 2>&1", "ping -I em0 -i 1.0 -n -c 2 198.51.100.1 2>&1",
        "ping6 -I em0 -i 1.0 -n -c 2 2001:db8::1", "ping6 -I em0 -i 1.0 -n -c 2 2001:db8::2"}},
      {"", true, "1.0",
       {"ping -i 1.0 -n -c 2 192.0.2.1 2>&1", "ping -i 1.0 -n -c 2 198.51.100.1 2>&1",
        "ping6 -i 1.0 -n -c 2 2001:db8::1", "ping6 -i 1.0 -n -c 2 2001:db8::2"}},
      // The interface is named to ping6 only when IPv6 is checked at all.
      {"em0", false, "0.50",
       {"ping -I em0 -i 0.50 -n -c 2 192.0.2.1 2>&1",
        "ping -I em0 -i 0.50 -n -c 2 198.51.100.1 2>&1", "ping6 -i 0.50 -n -c 2 2001:db8::1",
        "ping6 -i 0.50 -n -c 2 2001:db8::2"}},
  };
  for (const auto& c : cases) {
    Settings settings = defaultSettings("/home/a", "/home/a");
    settings.of(Family::ipv4).target = "192.0.2.1";
    settings.of(Family::ipv4).fallback = "198.51.100.1";
    settings.of(Family::ipv6).target = "2001:db8::1";
    settings.of(Family::ipv6).fallback = "2001:db8::2";
    settings.iface = c.iface;
    settings.pint = c.pint;
    settings.of(Family::ipv6).enabled = c.ipv6Enabled;
    EXPECT_EQ(linesOf(buildProbeCommands(settings)), c.expected);
  }
}

// Runs a command line through the real shell with ping and ping6 replaced
// by a function that prints its arguments, NUL-separated.
std::vector<std::string> argumentsThroughShell(const std::string& command) {
  // The shell repeats the printf format for each argument, so each one ends in a NUL. Newlines,
  // spaces and empty arguments therefore stay distinguishable in the output. The definitions come
  // first on the line, so the command finds the functions before any program on PATH.
  const std::string line =
      "ping() { printf '%s\\0' \"$@\"; }; ping6() { ping \"$@\"; }; " + command;
  FILE* pipe = popen(line.c_str(), "r");
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  std::vector<std::string> arguments;
  size_t start = 0;
  // Each NUL closes one argument, so two in a row give an empty string, and bytes after the last
  // NUL are dropped. For "-n", NUL, NUL the result is "-n" and "".
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(text.substr(start, end - start));
  return arguments;
}

// Puts each hostile value into each field that reaches a command line and runs all four lines.
// Three things together show correct quoting: the marker file was not created, the number of
// arguments is unchanged, and the value arrives whole on the lines that carry it.
TEST(BuildProbeCommands, HostileValuesReachPingAsOneArgumentAndRunNothing) {
  scratch::Dir dir;
  const std::string marker = dir / "ran";
  // Most values would create the marker if the shell interpreted them, by a command or by a
  // redirection. The last two cannot: an unquoted * would expand to file names, and an unquoted
  // empty value would disappear, so the argument checks are what catches them.
  const std::vector<std::string> hostile = {
      "x; touch " + marker,          "$(touch " + marker + ")",
      "`touch " + marker + "`",      "x' ; touch " + marker + " ; '",
      "x\ntouch " + marker,          "x && touch " + marker,
      "x | touch " + marker,         "> " + marker,
      "\"; touch " + marker + "; \"", "x'\\''; touch " + marker + "; '",
      "*",                           "",
  };
  // Each field with the command lines that carry it (probe4, fallback4,
  // probe6, fallback6).
  const struct {
    TextField field;
    bool carried[4];
  } fields[] = {
      {familyField(Family::ipv4, &FamilyConfig::target), {true, false, false, false}},
      {familyField(Family::ipv4, &FamilyConfig::fallback), {false, true, false, false}},
      {familyField(Family::ipv6, &FamilyConfig::target), {false, false, true, false}},
      {familyField(Family::ipv6, &FamilyConfig::fallback), {false, false, false, true}},
      {commonField(&Settings::iface), {true, true, true, true}},
      {commonField(&Settings::pint), {true, true, true, true}},
  };
  for (const auto& f : fields) {
    for (const std::string& value : hostile) {
      Settings settings = probeSettings();
      // Set before the hostile value is written, so that the value replaces it when the interface
      // is the field under test. For the other fields it keeps -I on all four lines.
      settings.iface = "lo";
      textOf(settings, f.field) = value;
      const std::vector<std::string> lines = linesOf(buildProbeCommands(settings));
      const bool isIface = f.field.common == &Settings::iface;
      for (int i = 0; i < 4; ++i) {
        const std::vector<std::string> arguments = argumentsThroughShell(lines[i]);
        EXPECT_FALSE(scratch::exists(marker)) << lines[i];
        // With an interface the arguments are -I, lo, -i, the interval, -n, -c, 2 and the address,
        // which makes 8. An empty interface drops -I together with its value and leaves 6.
        EXPECT_EQ(arguments.size(), settings.iface.empty() ? 6u : 8u) << lines[i];
        // An empty interface is left out of the line altogether, so there is no empty argument to
        // find. An empty address or interval still arrives as one.
        if (f.carried[i] && !(isIface && value.empty())) {
          EXPECT_THAT(arguments, ::testing::Contains(value)) << lines[i];
        }
      }
      // Removes a marker that a failing value may have created, so that the values after it are
      // not reported as failures too.
      std::remove(marker.c_str());
    }
  }
}

// Any nonzero status of the fallback, even 126, 127 or -1, only means unanswered here. The same
// statuses from the target can be fatal, as the tests of fatal stops below show. Both plain exit
// codes and wait statuses appear: 32256 is 126 * 256 and 32512 is 127 * 256.
TEST(ProbeFamily, StatusesDecideTheOutcome) {
  const struct {
    int family;
    int targetStatus;
    int fallbackStatus;
    ProbeOutcome outcome;
    size_t commandsRun;
  } cases[] = {
      {4, 0, 0, ProbeOutcome::answered, 1},
      {4, 1, 0, ProbeOutcome::fallbackAnswered, 2},
      {4, 2, 0, ProbeOutcome::fallbackAnswered, 2},
      {4, 2, 2, ProbeOutcome::unanswered, 2},
      {4, 2, -1, ProbeOutcome::unanswered, 2},
      {4, 2, 126, ProbeOutcome::unanswered, 2},
      {4, 2, 32256, ProbeOutcome::unanswered, 2},
      {6, 0, 0, ProbeOutcome::answered, 1},
      {6, 1, 0, ProbeOutcome::fallbackAnswered, 2},
      {6, 2, 0, ProbeOutcome::fallbackAnswered, 2},
      // IPv6 takes a failed close of the target's pipe for a failed probe.
      {6, -1, 0, ProbeOutcome::fallbackAnswered, 2},
      {6, 2, 2, ProbeOutcome::unanswered, 2},
      {6, 2, 32512, ProbeOutcome::unanswered, 2},
      {6, 2, 127, ProbeOutcome::unanswered, 2},
  };
  const Settings settings = probeSettings();
  const ProbeCommands commands = buildProbeCommands(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " target " << c.targetStatus
                                    << " fallback " << c.fallbackStatus);
    fake::World world;
    // Two replies are scripted even where the target answers. The second then stays unused, and
    // the comparison of commands shows that no fallback was started.
    world.script({{"", c.targetStatus}, {"", c.fallbackStatus}});
    ProbeOutput output;
    const Check result = check(c.family, settings, world, output);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.end);
    const ProbeLines& lines = commands.of(familyOf(c.family));
    std::vector<std::string> expected = {lines.target, lines.fallback};
    // Cuts the pair to what should have run: 1 leaves the target's line, 2 leaves both in order.
    // For IPv6 the two lines are equal, so there only the count tells whether the fallback ran.
    expected.resize(c.commandsRun);
    EXPECT_EQ(world.commands, expected);
  }
}

// A fallback that answers adds no line of its own; only silence or a missing fallback is reported
// after the requests. The wording for a missing fallback differs between the families.
TEST(ProbeFamily, ConsoleLinesOfEachPath) {
  const struct {
    int family;
    bool withFallback;
    int targetStatus;
    int fallbackStatus;
    const char* expected;
  } cases[] = {
      {4, true, 0, 0, "Sending ICMP request to 127.0.0.1...\n"},
      {4, false, 2, 0,
       "Sending ICMP request to 127.0.0.1...\n"
       "No fallback ip specified. Assuming connection is unavailable.\n"},
      {6, false, 2, 0,
       "Sending ICMP request to ::1...\n"
       "No IPv6 fallback ip specified. Assuming connection is unavailable.\n"},
      {4, true, 2, 0,
       "Sending ICMP request to 127.0.0.1...\n"
       "127.0.0.1 isn't responding. Trying fallback ip: localhost\n"},
      {4, true, 2, 2,
       "Sending ICMP request to 127.0.0.1...\n"
       "127.0.0.1 isn't responding. Trying fallback ip: localhost\n"
       "localhost is not responding. Connection broken.\n"},
      {6, true, 2, 2,
       "Sending ICMP request to ::1...\n"
       "::1 isn't responding. Trying fallback ip: ::1\n"
       "::1 is not responding. Connection broken.\n"},
  };
  for (const auto& c : cases) {
    Settings settings = probeSettings();
    // Clears the fallback of both families, so one flag serves the IPv4 and the IPv6 cases alike.
    if (!c.withFallback) settings.of(Family::ipv4).fallback = settings.of(Family::ipv6).fallback = "";
    fake::World world;
    world.script({{"", c.targetStatus}, {"", c.fallbackStatus}});
    ProbeOutput output;
    const Check result = check(c.family, settings, world, output);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
    // Without a fallback nothing is run in its place.
    EXPECT_EQ(world.commands.size(), c.targetStatus == 0 || !c.withFallback ? 1u : 2u);
  }
}

// Both checks share one world and one output. The first takes two replies and the second takes the
// third, so "next check" can stand alone only if starting a check empties what the one before it
// collected.
TEST(ProbeFamily, CollectsTargetThenFallbackOutputAndStartsEmptyEachCheck) {
  fake::World world;
  world.script(
      {{"target line 1\ntarget line 2\n", 2}, {"fallback line\n", 2}, {"next check\n", 0}});
  const Settings settings = probeSettings();
  ProbeOutput output;
  check(4, settings, world, output);
  EXPECT_STREQ(output.text, "target line 1\ntarget line 2\nfallback line\n");
  EXPECT_EQ(output.length, std::strlen(output.text));
  check(4, settings, world, output);
  EXPECT_STREQ(output.text, "next check\n");
}

// The first line alone has 1501 characters, so the 1023 kept are all the letter a, and the
// terminator makes 1024. The fallback must still run although none of its output fits.
TEST(ProbeFamily, KeepsTheFirst1023CharactersAndWritesNothingBeyond) {
  // One line longer than the whole buffer, then more lines, then a fallback
  // whose output no longer fits at all.
  std::string target = std::string(1500, 'a') + "\n";
  for (int i = 0; i < 40; ++i) target += "line " + std::to_string(i) + "\n";
  fake::World world;
  world.script({{target, 2}, {std::string(600, 'f'), 2}});
  // A char array needs no alignment padding, so guard begins right where the ProbeOutput object
  // ends. A write past that end would change one of its G bytes.
  struct {
    ProbeOutput output;
    char guard[64];
  } guarded;
  std::memset(guarded.guard, 'G', sizeof guarded.guard);
  check(4, probeSettings(), world, guarded.output);
  EXPECT_EQ(world.commands.size(), 2u);
  EXPECT_EQ(guarded.output.length, 1023u);
  EXPECT_EQ(std::string(guarded.output.text), target.substr(0, 1023));
  EXPECT_EQ(std::string(guarded.guard, sizeof guarded.guard), std::string(64, 'G'));
}

// The line that opens each check which is not quiet. Its addresses have to match the targets in
// probeSettings().
std::string sending(int family) {
  return std::string("Sending ICMP request to ") + (family == 4 ? "127.0.0.1" : "::1") + "...\n";
}

// Only the target's status is fatal in this way. The advice about permissions goes to standard
// output, while the text naming the program travels in the end's message and is not printed by the
// check itself.
TEST(ProbeFamily, CannotExecuteStopsBeforeAnyFallback) {
  const char* const cannotExecute4 =
      "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
      "your $PATH";
  const char* const cannotExecute6 =
      "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
      "your $PATH";
  // The shell's 127 (a wait status of 32512) says the program was not
  // found: a line says so before the lines about permissions.
  const struct {
    int family;
    int status;
    const char* notFound;
  } cases[] = {{4, 126, ""},
               {4, 127, "kelvo: ping was not found on PATH\n"},
               {4, 32256, ""},
               {4, 32512, "kelvo: ping was not found on PATH\n"},
               {6, 126, ""},
               {6, 127, "kelvo: ping6 was not found on PATH\n"},
               {6, 32256, ""},
               {6, 32512, "kelvo: ping6 was not found on PATH\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " status " << c.status);
    fake::World world;
    // The second reply would answer, so a check that wrongly went on to the fallback would show
    // both in the outcome and in the number of commands.
    world.script({{"", c.status}, {"", 0}});
    ProbeOutput output;
    const Check result = check(c.family, probeSettings(), world, output);
    // An assertion rather than an expectation, because the next lines dereference the optional. A
    // failure here leaves the whole test, remaining cases included.
    ASSERT_TRUE(result.end);
    EXPECT_EQ(result.end->kind, LoopEnd::Kind::fatal);
    EXPECT_STREQ(result.end->message, c.family == 4 ? cannotExecute4 : cannotExecute6);
    EXPECT_EQ(result.out, sending(c.family) + c.notFound +
                              "You do not seem to have the permissions to send ICMP requests on "
                              "this system. Use\n"
                              "a more privilegied user or alter permissions\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(world.commands.size(), 1u);
  }
}

// A failed close is fatal only for the IPv4 target: the status table above has -1 lead to the
// fallback for the IPv6 target and to unanswered for a fallback. A failed open is fatal wherever
// it happens, but only the IPv4 target's message lacks "reason unknown".
TEST(ProbeFamily, PipeFailuresStopWithTheirReport) {
  const char* const openFailed = "popen() failed. Could open pipe to shell. Terminating..";
  const char* const openFailedUnknown =
      "popen() failed. Could open pipe to shell, reason unknown. Terminating..";
  const struct {
    int family;
    // In a reply the third value tells whether the command could be started and the fourth is the
    // errno of the failed call. A failed close is thus a started command with status -1, and a
    // failed open has false.
    std::vector<fake::Reply> replies;
    const char* perrorText;
    const char* message;
    size_t commandsRun;
  } cases[] = {
      {4, {{"", -1, true, ECHILD}}, "pclose(): ", "popen() failed. Could not close the pipe to "
                                                  "the shell. Terminating..", 1},
      {4, {{"", 0, false, EMFILE}}, "popen(): ", openFailed, 1},
      {6, {{"", 0, false, EMFILE}}, "popen(): ", openFailedUnknown, 1},
      // The fallback's pipe has the same message for both families.
      {4, {{"", 2}, {"", 0, false, ENFILE}}, "popen(): ", openFailedUnknown, 2},
      {6, {{"", 2}, {"", 0, false, ENFILE}}, "popen(): ", openFailedUnknown, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " " << c.message);
    fake::World world;
    world.script(c.replies);
    ProbeOutput output;
    const Check result = check(c.family, probeSettings(), world, output);
    ASSERT_TRUE(result.end);
    EXPECT_EQ(result.end->kind, LoopEnd::Kind::fatal);
    EXPECT_STREQ(result.end->message, c.message);
    // The failing reply is the last one in every case, so its errno is the one expected in the
    // report on standard error.
    const int error = c.replies.back().error;
    EXPECT_EQ(result.err, c.perrorText + std::string(std::strerror(error)) + "\n");
    const std::string fallbackLine =
        c.commandsRun == 2 ? (c.family == 4 ? "127.0.0.1 isn't responding. Trying fallback ip: "
                                              "localhost\n"
                                            : "::1 isn't responding. Trying fallback ip: ::1\n")
                           : "";
    EXPECT_EQ(result.out, sending(c.family) + fallbackLine + "Cleaning up and aborting...\n");
    EXPECT_EQ(world.commands.size(), c.commandsRun);
  }
}

// The moments a check takes from its probes' output, with a second between
// the requests: the first answered request and the last reply (the line
// was up then), the requests lost before an answer, and the last request
// of a check that failed. Each probe runs the seconds given from 100.
TEST(ProbeFamily, MomentsOfTheCheckComeFromTheOutput) {
  // Request n of a probe is placed at the probe's start plus n intervals, and a reply adds its
  // round trip. With only sequence 1 answered from 100, that request went out at 101, its reply
  // came at 101.0005, and request 0 was lost at 100. When the target is silent for 3 seconds the
  // fallback starts at 103, and its second request goes out at 104.
  const struct {
    const char* name;
    std::vector<fake::Reply> replies;
    ProbeOutcome outcome;
    double answered, lastReply;
    bool lostFirst;
    double lastLostFirst, lastRequest, targetSilent, probeSeconds;
  } cases[] = {
      {"both answered", {fake::lasting(1, fake::pingText({0, 1}), 0)}, ProbeOutcome::answered,
       100, 101.0005, false, 0, 0, 0, 1},
      {"the first lost", {fake::lasting(2, fake::pingText({1}), 0)}, ProbeOutcome::answered, 101,
       101.0005, true, 100, 0, 0, 2},
      {"a reply without a number", {fake::lasting(1, "reply from 127.0.0.1 time=3 ms\n", 0)},
       ProbeOutcome::answered, 100, 100.003, false, 0, 0, 0, 1},
      {"fallback answered", {fake::lasting(3, fake::pingText({}), 1), fake::lasting(1, fake::pingText({0, 1}), 0)},
       ProbeOutcome::fallbackAnswered, 103, 104.0005, false, 0, 0, 3, 4},
      {"both silent", {fake::lasting(3, fake::pingText({}), 1), fake::lasting(3, fake::pingText({}), 1)},
       ProbeOutcome::unanswered, 0, 0, false, 0, 104, 3, 6},
      // Without a summary no request is known to have gone out after the
      // fallback began.
      {"silent without a summary", {fake::lasting(3, "", 1), fake::lasting(3, "", 1)},
       ProbeOutcome::unanswered, 0, 0, false, 0, 103, 3, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::World world;
    // Set before the check starts, since every expected moment is counted from it.
    world.clock = 100;
    world.script(c.replies);
    ProbeOutput output;
    testing::internal::CaptureStdout();
    // Calls drive() directly because check() keeps only the outcome, not the moments. The capture
    // around it just keeps the console lines out of the test's output.
    const FamilyCheck checked = drive(4, probeSettings(), world, output);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(checked.outcome, c.outcome);
    EXPECT_EQ(checked.started.steady, 100);
    // answered and lastReply have a meaning only if some probe answered, and lastRequest only if
    // none did, so each case compares the fields that belong to its outcome.
    if (c.outcome != ProbeOutcome::unanswered) {
      EXPECT_DOUBLE_EQ(checked.answered.steady, c.answered);
      EXPECT_DOUBLE_EQ(checked.answered.exact, c.answered);
      // The wall moment is in whole seconds while exact keeps the fraction. The fake clock serves
      // both clocks, so steady and wall times are expected to show the same numbers.
      EXPECT_EQ(checked.answered.wall, static_cast<time_t>(c.answered));
      EXPECT_DOUBLE_EQ(checked.lastReply, c.lastReply);
      EXPECT_EQ(checked.lostFirst, c.lostFirst);
      if (c.lostFirst) {
        EXPECT_DOUBLE_EQ(checked.lastLostFirst, c.lastLostFirst);
      }
    } else {
      EXPECT_DOUBLE_EQ(checked.lastRequest, c.lastRequest);
    }
    EXPECT_DOUBLE_EQ(checked.targetSilent, c.targetSilent);
    EXPECT_DOUBLE_EQ(checked.probeSeconds, c.probeSeconds);
  }
}

// A family whose turn has not come keeps its lines, those of a fatal stop
// on standard output and standard error included, and says them in their
// order once released; quiet leaves out only the lines of the check.
TEST(ProbeFamily, HeldLinesWaitForTheirTurn) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    Settings settings = probeSettings();
    settings.quiet = quiet;
    const ProbeCommands commands = buildProbeCommands(settings);
    fake::World world;
    world.script({{"", 2}, {"", 0, false, EMFILE}});
    const Outside outside = world.outside();
    ProbeOutput output;
    FamilyProbe probe = familyProbe(settings.of(Family::ipv6), commands.of(Family::ipv6),
                                    consoleOf(settings), 1, output);
    // Must be set before the start, because startFamilyCheck already says the sending line.
    probe.holding = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    startFamilyCheck(probe, outside);
    // One call is enough: it takes the target's end, fails to start the fallback and leaves the
    // check done.
    familyCommandEnded(probe, outside.awaitShell().run, outside);
    EXPECT_EQ(probe.phase, FamilyProbe::Phase::done);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A second capture, opened only after the first was read, separates what was said while
    // holding from what the release says.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    releaseProbeLines(probe);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(quiet ? "" : "Sending ICMP request to ::1...\n"
                                       "::1 isn't responding. Trying fallback ip: ::1\n") +
                  "Cleaning up and aborting...\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "popen(): " + std::string(std::strerror(EMFILE)) + "\n");
    // The release must both end the holding and empty the list; otherwise later lines would go on
    // waiting, or the old ones could be said twice.
    EXPECT_FALSE(probe.holding);
    EXPECT_TRUE(probe.held.empty());
  }
}

}  // namespace
