#include "monitor/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_shell.h"
#include "testing/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Settings probeSettings() {
  Settings settings = defaultSettings("/home/a", "/home/a");
  settings.ip = "127.0.0.1";
  settings.fbip = "localhost";
  settings.ip6 = "::1";
  settings.fbip6 = "::1";
  settings.ipv6Enabled = true;
  return settings;
}

std::string captureCheck(int family, const Settings& settings, ProbeOutput& output,
                         ProbeOutcome* outcome) {
  const ProbeCommands commands = buildProbeCommands(settings);
  testing::internal::CaptureStdout();
  *outcome = checkFamily(family, settings, commands, output);
  return testing::internal::GetCapturedStdout();
}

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
  EXPECT_EQ(shellQuote(std::string("a\0b", 3)), std::string("'a\0b'", 5));
}

TEST(BuildProbeCommands, ComposesTheFourLines) {
  const struct {
    const char* iface;
    bool ipv6Enabled;
    const char* pint;
    ProbeCommands expected;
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
    settings.ip = "192.0.2.1";
    settings.fbip = "198.51.100.1";
    settings.ip6 = "2001:db8::1";
    settings.fbip6 = "2001:db8::2";
    settings.iface = c.iface;
    settings.pint = c.pint;
    settings.ipv6Enabled = c.ipv6Enabled;
    const ProbeCommands commands = buildProbeCommands(settings);
    EXPECT_EQ(commands.probe4, c.expected.probe4);
    EXPECT_EQ(commands.fallback4, c.expected.fallback4);
    EXPECT_EQ(commands.probe6, c.expected.probe6);
    EXPECT_EQ(commands.fallback6, c.expected.fallback6);
  }
}

// Runs a command line through the real shell with ping and ping6 replaced
// by a function that prints its arguments, NUL-separated.
std::vector<std::string> argumentsThroughShell(const std::string& command) {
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
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(text.substr(start, end - start));
  return arguments;
}

TEST(BuildProbeCommands, HostileValuesReachPingAsOneArgumentAndRunNothing) {
  scratch::Dir dir;
  const std::string marker = dir / "ran";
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
    std::string Settings::*field;
    bool carried[4];
  } fields[] = {
      {&Settings::ip, {true, false, false, false}},
      {&Settings::fbip, {false, true, false, false}},
      {&Settings::ip6, {false, false, true, false}},
      {&Settings::fbip6, {false, false, false, true}},
      {&Settings::iface, {true, true, true, true}},
      {&Settings::pint, {true, true, true, true}},
  };
  for (const auto& f : fields) {
    for (const std::string& value : hostile) {
      Settings settings = probeSettings();
      settings.iface = "lo";
      settings.*f.field = value;
      const ProbeCommands commands = buildProbeCommands(settings);
      const std::string* lines[] = {&commands.probe4, &commands.fallback4, &commands.probe6,
                                    &commands.fallback6};
      for (int i = 0; i < 4; ++i) {
        const std::vector<std::string> arguments = argumentsThroughShell(*lines[i]);
        EXPECT_FALSE(scratch::exists(marker)) << *lines[i];
        EXPECT_EQ(arguments.size(), settings.iface.empty() ? 6u : 8u) << *lines[i];
        if (f.carried[i] && !(f.field == &Settings::iface && value.empty())) {
          EXPECT_THAT(arguments, ::testing::Contains(value)) << *lines[i];
        }
      }
      std::remove(marker.c_str());
    }
  }
}

struct OutcomeCase {
  int family;
  int targetStatus;
  int fallbackStatus;
  ProbeOutcome outcome;
  size_t commandsRun;
};

TEST(CheckFamily, StatusesDecideTheOutcome) {
  const OutcomeCase cases[] = {
      {4, 0, 0, ProbeOutcome::answered, 1},
      {4, 1, 0, ProbeOutcome::fallbackAnswered, 2},
      {4, 2, 0, ProbeOutcome::fallbackAnswered, 2},
      {4, 2, 2, ProbeOutcome::unanswered, 2},
      // A shell that did not find ping only sends IPv4 on to the fallback.
      {4, 32512, 32512, ProbeOutcome::unanswered, 2},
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
  for (const OutcomeCase& c : cases) {
    fakeshell::Installed shell({{"", c.targetStatus}, {"", c.fallbackStatus}});
    ProbeOutput output;
    ProbeOutcome outcome;
    captureCheck(c.family, settings, output, &outcome);
    SCOPED_TRACE(testing::Message() << "family " << c.family << " target " << c.targetStatus
                                    << " fallback " << c.fallbackStatus);
    EXPECT_EQ(outcome, c.outcome);
    std::vector<std::string> expected = {c.family == 4 ? commands.probe4 : commands.probe6,
                                         c.family == 4 ? commands.fallback4 : commands.fallback6};
    expected.resize(c.commandsRun);
    EXPECT_EQ(fakeshell::script.commands, expected);
  }
}

TEST(CheckFamily, ConsoleLinesOfEachPath) {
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
    if (!c.withFallback) settings.fbip = settings.fbip6 = "";
    fakeshell::Installed shell({{"", c.targetStatus}, {"", c.fallbackStatus}});
    ProbeOutput output;
    ProbeOutcome outcome;
    EXPECT_EQ(captureCheck(c.family, settings, output, &outcome), c.expected);
  }
}

TEST(CheckFamily, CollectsTargetThenFallbackOutputAndStartsEmptyEachCheck) {
  fakeshell::Installed shell(
      {{"target line 1\ntarget line 2\n", 2}, {"fallback line\n", 2}, {"next check\n", 0}});
  const Settings settings = probeSettings();
  ProbeOutput output;
  ProbeOutcome outcome;
  captureCheck(4, settings, output, &outcome);
  EXPECT_STREQ(output.text, "target line 1\ntarget line 2\nfallback line\n");
  EXPECT_EQ(output.length, std::strlen(output.text));
  captureCheck(4, settings, output, &outcome);
  EXPECT_STREQ(output.text, "next check\n");
}

TEST(CheckFamily, KeepsTheFirst1023CharactersAndWritesNothingBeyond) {
  // One line longer than the read buffer, then more lines, then a fallback
  // whose output no longer fits at all.
  std::string target = std::string(1500, 'a') + "\n";
  for (int i = 0; i < 40; ++i) target += "line " + std::to_string(i) + "\n";
  fakeshell::Installed shell({{target, 2}, {std::string(600, 'f'), 2}});
  struct {
    ProbeOutput output;
    char guard[64];
  } guarded;
  std::memset(guarded.guard, 'G', sizeof guarded.guard);
  ProbeOutcome outcome;
  captureCheck(4, probeSettings(), guarded.output, &outcome);
  EXPECT_EQ(guarded.output.length, 1023u);
  EXPECT_EQ(std::string(guarded.output.text), target.substr(0, 1023));
  EXPECT_EQ(std::string(guarded.guard, sizeof guarded.guard), std::string(64, 'G'));
}

// The fatal stops end the process, so they run in a child with a home of
// its own: the shutdown removes the pid file there.
scratch::Run checkInChild(int family, std::vector<fakeshell::Reply> replies,
                          bool openFails = false) {
  scratch::Dir home;
  return scratch::inChild([&] {
    setenv("HOME", home.path.c_str(), 1);
    mkdir((home / ".kelvo").c_str(), 0700);
    scratch::writeText(home / ".kelvo/kelvo.pid", "1\n");
    fakeshell::Installed shell(replies);
    fakeshell::script.openFails = openFails;
    const Settings settings = probeSettings();
    ProbeOutput output;
    checkFamily(family, settings, buildProbeCommands(settings), output);
    std::cout << "checkFamily returned" << std::endl;
  });
}

TEST(CheckFamily, CannotExecuteStopsBeforeAnyFallback) {
  const struct {
    int family;
    int status;
  } cases[] = {{4, 126}, {4, 127}, {4, 32256}, {6, 126}, {6, 127}, {6, 32256}, {6, 32512}};
  for (const auto& c : cases) {
    const scratch::Run run = checkInChild(c.family, {{"", c.status}, {"", 0}});
    SCOPED_TRACE(testing::Message() << "family " << c.family << " status " << c.status);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out,
                StartsWith(std::string("Sending ICMP request to ") +
                           (c.family == 4 ? "127.0.0.1" : "::1") +
                           "...\n"
                           "You do not seem to have the permissions to send ICMP requests on "
                           "this system. Use\n"
                           "a more privilegied user or alter permissions\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("fallback")));
    EXPECT_THAT(run.out, Not(HasSubstr("checkFamily returned")));
  }
}

TEST(CheckFamily, PipeFailuresStopWithTheirReport) {
  const struct {
    int family;
    std::vector<fakeshell::Reply> replies;
    bool openFails;
    const char* perrorPrefix;
  } cases[] = {
      {4, {{"", -1}}, false, "pclose(): "},
      {4, {}, true, "popen(): "},
      {6, {}, true, "popen(): "},
  };
  for (const auto& c : cases) {
    const scratch::Run run = checkInChild(c.family, c.replies, c.openFails);
    SCOPED_TRACE(c.perrorPrefix);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith(c.perrorPrefix));
    EXPECT_THAT(run.out, StartsWith(std::string("Sending ICMP request to ") +
                                    (c.family == 4 ? "127.0.0.1" : "::1") +
                                    "...\nCleaning up and aborting...\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("checkFamily returned")));
  }
}

}  // namespace
