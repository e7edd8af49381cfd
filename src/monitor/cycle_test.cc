#include "monitor/cycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "store/run_file.h"
#include "testing/fake_outside.h"
#include "testing/ping_text.h"
#include "testing/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using scratch::readText;

struct FamilyCase {
  Family family;
  const char* target;
  const char* fallback;
  const char* downHook;
  const char* upHook;
  const char* downLine;
  const char* upLines;
  const char* downState;
  // The console of the check that finds the connection back, after the
  // sending line: bell, then line and hook in the family's order.
  const char* returnConsole;
};

const FamilyCase kFamilyCases[] = {
    {Family::ipv4, "127.0.0.1", "localhost", "touch down4", "touch up4",
     "IPv4: Connection down: ", "IPv4: connection up: ", "DOWN",
     "\a \a \a\nGot ICMP reply from 127.0.0.1.. Connection available!\n[hook touch up4]\n"},
    {Family::ipv6, "::1", "::1", "touch down6", "touch up6",
     "IPv6: Connection down: ", "IPv6: connection up: ", "IPv6: DOWN",
     "\a \a \a\n[hook touch up6]\nGot ICMP reply from ::1.. Connection available!\n"},
};

const char* nameOf(Family family) { return family == Family::ipv4 ? "IPv4" : "IPv6"; }

void PrintTo(const FamilyCase& c, std::ostream* out) { *out << nameOf(c.family); }

// Settings whose every file lies in the scratch home's state directory.
Settings cycleSettings(const scratch::Dir& home) {
  Settings settings = defaultSettings(home.path, home.path);
  mkdir(settings.stateDir.c_str(), 0700);
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv4).fallback = "localhost";
  settings.of(Family::ipv6).target = "::1";
  settings.of(Family::ipv6).fallback = "::1";
  settings.of(Family::ipv6).enabled = true;
  settings.of(Family::ipv4).downHook = "touch down4";
  settings.of(Family::ipv4).upHook = "touch up4";
  settings.of(Family::ipv6).downHook = "touch down6";
  settings.of(Family::ipv6).upHook = "touch up6";
  return settings;
}

class StepFamilyTest : public ::testing::TestWithParam<FamilyCase> {
 protected:
  void SetUp() override {
    settings = cycleSettings(home);
    commands = buildProbeCommands(settings);
    // Hooks print themselves into the console, so that their order among
    // the console lines shows; they also note what the failed-probe file
    // and the log held at that moment, and take hookSeconds.
    world.onHook = [this](const std::string& command) {
      std::cout << "[hook " << command << "]" << std::endl;
      hookSawErrors = readText(errfile());
      hookSawLog = readText(logFile());
      world.clock += hookSeconds;
    };
  }

  const FamilyConfig& config() const { return settings.of(GetParam().family); }
  const std::string& errfile() const { return config().errfile; }
  const std::string& logFile() const { return config().logFile; }

  // The family's state, as a new instance has it.
  FamilyState& freshState() {
    monitor.of(GetParam().family) = FamilyState();
    return monitor.of(GetParam().family);
  }

  // A round of this family alone.
  std::optional<LoopEnd> round() {
    settings.family = GetParam().family == Family::ipv4 ? FamilyChoice::ipv4 : FamilyChoice::ipv6;
    CheckMetrics metrics;
    return checkRound(monitor, settings, commands, world.outside(), metrics);
  }

  // One family step with the shell's scripted replies; returns the console.
  std::string step(FamilyState&, std::vector<fake::Reply> replies) {
    world.script(std::move(replies));
    testing::internal::CaptureStdout();
    const std::optional<LoopEnd> end = round();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(end);
    return console;
  }

  std::string sending() const {
    return std::string("Sending ICMP request to ") + GetParam().target + "...\n";
  }
  std::string counterFile() const { return config().counterFile; }

  scratch::Dir home;
  Settings settings;
  Monitor monitor;
  ProbeCommands commands;
  fake::World world;
  std::string hookSawErrors;
  std::string hookSawLog;
  int hookSeconds = 0;
};

TEST_P(StepFamilyTest, DropAndReturnAreRecordedOnceInOrder) {
  const FamilyCase& f = GetParam();
  scratch::writeText(counterFile(), "3\n120\n");
  FamilyState& state = freshState();
  // The hooks take time, but the drop is dated by the checks: it begins
  // when the failing check began and ends when the answering one began.
  hookSeconds = 5;

  // First failed check: the down transition. The failed-probe record is
  // written before the hook runs, the log record after it.
  world.clock = 1000;
  const std::string failed = sending() + f.target +
                             " isn't responding. Trying fallback ip: " + f.fallback + "\n" +
                             f.fallback + " is not responding. Connection broken.\n";
  EXPECT_EQ(step(state, {{"target said no\n", 2}, {"fallback said no\n", 2}}),
            failed + "[hook " + f.downHook + "]\n");
  EXPECT_EQ(world.hooks, std::vector<std::string>{f.downHook});
  EXPECT_EQ(hookSawErrors, "[" + std::string(nameOf(f.family)) + "] " + timeText(1000) +
                               "target said no\nfallback said no\n\n");
  EXPECT_THAT(hookSawLog, Not(HasSubstr(f.downLine)));
  EXPECT_TRUE(state.down);
  EXPECT_EQ(state.downSince, 1000);
  const std::string downRecord = f.downLine + timeText(1000);
  EXPECT_EQ(readText(logFile()), downRecord);
  EXPECT_EQ(readText(settings.statFile).rfind(std::string(f.downState) + "\n" + timeText(1000), 0),
            0u);
  const std::string errorsAfterDrop = readText(errfile());

  // A continuing drop writes nothing and runs no hook, but recreates a log
  // that went away and rereads the counters.
  world.clock = 1030;
  std::remove((logFile()).c_str());
  scratch::writeText(counterFile(), "5\n200\n");
  EXPECT_EQ(step(state, {{"", 2}, {"", 2}}), failed);
  EXPECT_TRUE(world.hooks.empty());
  EXPECT_TRUE(state.down);
  EXPECT_EQ(state.downSince, 1000);
  EXPECT_EQ(state.dropCount, 5);
  EXPECT_EQ(readText(logFile()), "");
  EXPECT_EQ(readText(errfile()), errorsAfterDrop);
  scratch::writeText(logFile(), downRecord);

  // The target answers again: bell, line and hook, then the records.
  world.clock = 1065;
  EXPECT_EQ(step(state, {{"", 0}}), sending() + f.returnConsole);
  EXPECT_EQ(world.clock, 1070);
  EXPECT_FALSE(state.down);
  EXPECT_EQ(state.runDrops, 1);
  EXPECT_EQ(state.downSeconds, 0);
  EXPECT_EQ(readText(counterFile()), "6\n265\n");
  const std::string log = readText(logFile());
  EXPECT_EQ(log.rfind(downRecord + f.upLines + timeText(1065) + "\tDown for: 00:01:05\n", 0), 0u)
      << log;
  EXPECT_THAT(log, HasSubstr(" Total: 00:04:25\n"));
  EXPECT_THAT(log, HasSubstr(" 1 times.\n"));
  EXPECT_EQ(readText(settings.statFile).rfind("UP\n" + timeText(1065), 0), 0u);
  EXPECT_EQ(readText(errfile()), errorsAfterDrop);
}

// The hooks learn what changed; the run file follows each change, on both
// clocks, with the stale limit of these settings (three pauses of 10 s and
// the family's three pings of 11 s: its target, its fallback and, at a
// drop, its gateway), and the end of each check. The hook takes 5 seconds,
// which the drop does not count.
TEST_P(StepFamilyTest, HooksAndRunFileLearnEachChange) {
  const FamilyCase& f = GetParam();
  const std::string runFile = config().runFile;
  scratch::writeText(counterFile(), "3\n120\n");
  FamilyState& state = freshState();
  state.runStarted = 900;
  state.runStartedSteady = 900;
  state.lastCheckSteady = 990;
  state.runDownSeconds = 7;
  hookSeconds = 5;
  world.clock = 1000;
  step(state, {{"", 2}, {"", 2}});
  ASSERT_EQ(world.hookContexts.size(), 1u);
  EXPECT_EQ(hookVariables(world.hookContexts[0]),
            (std::vector<std::string>{std::string("KELVO_FAMILY=") + (f.family == Family::ipv4 ? "4" : "6"),
                                      "KELVO_EVENT=down", std::string("KELVO_TARGET=") + f.target,
                                      "KELVO_DOWN_SINCE=1000", "KELVO_CAUSE=unknown",
                                      "KELVO_GATEWAY="}));
  EXPECT_EQ(readText(runFile),
            "down\n900\n1000\n7\n900.000\n1000.000\n63.000\n0000000000001005.000\n");

  world.clock = 1065;
  step(state, {{"", 0}});
  ASSERT_EQ(world.hookContexts.size(), 1u);
  const HookContext& up = world.hookContexts[0];
  EXPECT_TRUE(up.up);
  EXPECT_EQ(up.target, f.target);
  EXPECT_EQ(up.downSince, 1000);
  EXPECT_EQ(up.duration, 65);
  EXPECT_EQ(up.drops, 4);
  EXPECT_EQ(up.downTotal, 185);
  EXPECT_EQ(readText(counterFile()), "4\n185\n");
  EXPECT_EQ(readText(runFile), "up\n900\n0\n72\n900.000\n0.000\n63.000\n0000000000001070.000\n");
}

// An up hook that rewrites the counter file: its change stands. The hook
// is told the monitor's own totals, and the file is read after it, so the
// return adds its drop and seconds to what the hook left.
TEST_P(StepFamilyTest, UpHookThatRewritesTheCountersKeepsItsChange) {
  const FamilyCase& f = GetParam();
  scratch::writeText(counterFile(), "3\n120\n");
  FamilyState& state = freshState();
  world.clock = 1000;
  step(state, {{"", 2}, {"", 2}});
  world.onHook = [&](const std::string& command) {
    if (command == f.upHook) scratch::writeText(counterFile(), "100\n1000\n");
  };
  world.clock = 1065;
  step(state, {{"", 0}});
  ASSERT_EQ(world.hookContexts.size(), 1u);
  EXPECT_EQ(world.hookContexts[0].drops, 4);
  EXPECT_EQ(world.hookContexts[0].downTotal, 185);
  EXPECT_EQ(readText(counterFile()), "101\n1065\n");
  EXPECT_THAT(readText(logFile()), HasSubstr(" Total: 00:17:45\n"));
}

// A status file and a counter file that cannot be written (their folder
// is gone) are each said once, not at every change, and said again only
// after a write of them succeeded in between.
TEST_P(StepFamilyTest, FileThatCannotBeWrittenIsSaidOnceUntilItIsWrittenAgain) {
  const std::string folder = home.path + "/gone";
  settings.statFile = folder + "/stat";
  settings.of(GetParam().family).counterFile = folder + "/tot";
  FamilyState& state = freshState();
  world.onHook = nullptr;
  const auto dropAndReturn = [&] {
    std::string console;
    for (int i = 0; i < 3; ++i) {
      world.clock += 10;
      console += step(state, {{"", 2}, {"", 2}});
      world.clock += 10;
      console += step(state, {{"", 0}});
    }
    return console;
  };
  const auto saidLines = [](const std::string& console) {
    std::vector<std::string> lines;
    std::istringstream text(console);
    for (std::string line; std::getline(text, line);)
      if (line.rfind("Could not", 0) == 0) lines.push_back(line);
    return lines;
  };
  testing::internal::CaptureStderr();
  const std::vector<std::string> said = saidLines(dropAndReturn());
  EXPECT_EQ(said, (std::vector<std::string>{"Could not remove " + folder + "/stat...",
                                            "Could not overwrite " + folder + "/tot..."}));
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(saidLines(dropAndReturn()), std::vector<std::string>{});
  EXPECT_EQ(readText(folder + "/tot"), "6\n60\n");
  for (const char* name : {"/stat", "/tot"}) std::remove((folder + name).c_str());
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_EQ(saidLines(dropAndReturn()), said);
  testing::internal::GetCapturedStderr();
}

// Quiet: of a whole drop only the two change lines reach the console; the
// bell, the per-check lines and the failure lines are gone, the records
// are the same.
TEST_P(StepFamilyTest, QuietConsoleShowsOnlyTheChanges) {
  const FamilyCase& f = GetParam();
  settings.quiet = true;
  world.onHook = nullptr;
  FamilyState& state = freshState();
  world.clock = 1000;
  EXPECT_EQ(step(state, {{"", 2}, {"", 2}}), std::string(f.downLine) + timeText(1000));
  world.clock = 1010;
  EXPECT_EQ(step(state, {{"", 2}, {"", 2}}), "");
  std::string upTime = timeText(1010);
  upTime.pop_back();
  EXPECT_EQ(step(state, {{"", 2}, {"", 0}}),
            std::string(f.upLines) + upTime + ", down for 00:00:10\n");
  EXPECT_EQ(step(state, {{"", 0}}), "");
  EXPECT_EQ(step(state, {{"", 2}, {"", 0}}), "");
  EXPECT_THAT(readText(logFile()), HasSubstr("\tDown for: 00:00:10\n"));
}

// A target silent while its fallback answers is no outage: no hook, no
// record, only the history's line of the blip, with the seconds the
// target's probe waited in vain.
TEST_P(StepFamilyTest, FallbackAnsweringWhileUpKeepsOnlyTheSilentTarget) {
  const FamilyCase& f = GetParam();
  FamilyState& state = freshState();
  world.clock = 1000;
  EXPECT_EQ(step(state, {fake::lasting(3, "", 2), fake::lasting(1, "", 0)}),
            sending() + f.target + " isn't responding. Trying fallback ip: " + f.fallback +
                "\nGot reply from " + f.fallback + "\n");
  EXPECT_FALSE(state.down);
  EXPECT_TRUE(world.hooks.empty());
  EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{"history"});
  EXPECT_EQ(readText(settings.historyFile), std::string("1000\tsilent\t") +
                                                (f.family == Family::ipv4 ? "4" : "6") + "\t" +
                                                f.target + "\t3\tmono=1000\n");
  EXPECT_EQ(state.runSilences, 1);
}

TEST_P(StepFamilyTest, FallbackAnsweringWhileDownEndsTheDrop) {
  const FamilyCase& f = GetParam();
  for (bool nobeep : {false, true}) {
    settings.nobeep = nobeep;
    scratch::writeText(counterFile(), "0\n0\n");
    FamilyState& state = freshState();
    state.down = true;
    state.downSince = 1000;
    state.downSinceSteady = 1000;
    world.clock = 1010;
    EXPECT_EQ(step(state, {{"", 2}, {"", 0}}),
              sending() + f.target + " isn't responding. Trying fallback ip: " + f.fallback +
                  "\n[hook " + f.upHook + "]\n" + f.fallback + " replies. Connection back up!\n" +
                  (nobeep ? "" : "\a \a \a\n"));
    EXPECT_FALSE(state.down);
    EXPECT_EQ(readText(counterFile()), "1\n10\n");
    EXPECT_THAT(readText(logFile()), HasSubstr(f.upLines));
  }
}

TEST_P(StepFamilyTest, SteadyStateTouchesNoFileAndPrintsOneLine) {
  FamilyState& state = freshState();
  EXPECT_EQ(step(state, {{"64 bytes from somewhere\n", 0}}), sending());
  EXPECT_EQ(world.commands.size(), 1u);
  EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{});
}

// A stop signal while the target or the fallback runs ends the probe and
// the step there: the safe point takes the signal, and the state and files
// stay untouched, whether the family was up or already down.
TEST_P(StepFamilyTest, StopDuringAProbeEndsTheStep) {
  const FamilyCase& f = GetParam();
  const ProbeLines& lines = commands.of(f.family);
  const struct {
    const char* name;
    std::vector<fake::Reply> replies;
    std::string console;
    std::vector<std::string> events;
  } cases[] = {
      {"target", {fake::lasting(3, "", 0)}, sending(), {"shell " + lines.target, "stopped " + lines.target, "safe point"}},
      {"fallback",
       {fake::lasting(1, "", 2), fake::lasting(3, "", 0)},
       sending() + f.target + " isn't responding. Trying fallback ip: " + f.fallback + "\n",
       {"shell " + lines.target, "ended " + lines.target, "shell " + lines.fallback,
        "stopped " + lines.fallback, "safe point"}},
  };
  for (const auto& c : cases) {
    for (bool down : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (down ? ", down" : ", up"));
      FamilyState& state = freshState();
      state.down = down;
      state.downSince = 1000;
      state.downSinceSteady = 1000;
      world.clock = 1010;
      world.script(c.replies);
      world.stopAt = 1012;
      world.onSafePoint = [](int) { return fake::scriptedEnd(); };
      testing::internal::CaptureStdout();
      const std::optional<LoopEnd> end = round();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
      ASSERT_TRUE(end);
      EXPECT_EQ(end->kind, LoopEnd::Kind::stopSignal);
      EXPECT_EQ(end->signal, SIGTERM);
      EXPECT_EQ(end->status, 128 + SIGTERM);
      EXPECT_EQ(world.events, c.events);
      EXPECT_EQ(world.clock, 1012);
      EXPECT_EQ(state.down, down);
      EXPECT_EQ(state.downSince, 1000);
      EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{});
    }
  }
}

// A probe failure that stops the monitor ends the step at once: no fallback
// after a failed target, and no drop recorded after a failed fallback.
TEST_P(StepFamilyTest, FatalProbeFailureEndsTheStepWithNothingRecorded) {
  const struct {
    std::vector<fake::Reply> replies;
    size_t commandsRun;
  } cases[] = {
      {{{"", 126}}, 1},
      {{{"", 0, false, EMFILE}}, 1},
      {{{"", 2}, {"", 0, false, EMFILE}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandsRun);
    FamilyState& state = freshState();
    world.script(c.replies);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<LoopEnd> end = round();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, LoopEnd::Kind::fatal);
    EXPECT_NE(end->message, nullptr);
    EXPECT_EQ(world.commands.size(), c.commandsRun);
    EXPECT_TRUE(world.hooks.empty());
    EXPECT_FALSE(state.down);
    EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{});
  }
}

// The wall clock may be set back or ahead during a drop; the drop lasts
// what passed, and the counter file's total grows by that alone.
TEST_P(StepFamilyTest, WallClockStepDuringADropLeavesItsDuration) {
  for (const time_t shift : {-3600, 3600}) {
    SCOPED_TRACE(shift);
    scratch::writeText(counterFile(), "3\n120\n");
    std::remove((logFile()).c_str());
    FamilyState& state = freshState();
    world.clock = 100000;
    world.steadyOffset = 0;
    step(state, {{"", 2}, {"", 2}});
    ASSERT_TRUE(state.down);
    // 20 s into the drop the clock is stepped; 45 s later the line is back.
    world.clock += 20 + shift;
    world.steadyOffset += shift;
    step(state, {{"", 2}, {"", 2}});
    world.clock += 45;
    step(state, {{"", 0}});
    EXPECT_FALSE(state.down);
    EXPECT_EQ(readText(counterFile()), "4\n185\n");
    const std::string log = readText(logFile());
    EXPECT_THAT(log, HasSubstr("\tDown for: 00:01:05\n"));
    EXPECT_THAT(log, HasSubstr(" Total: 00:03:05\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, StepFamilyTest, ::testing::ValuesIn(kFamilyCases),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                           return std::string(nameOf(info.param.family));
                         });

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Settings loopSettings(const scratch::Dir& home) {
  Settings settings = defaultSettings(home.path, home.path);
  mkdir(settings.stateDir.c_str(), 0700);
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv6).target = "::1";
  settings.of(Family::ipv6).enabled = true;
  settings.pint = "0.2";
  return settings;
}

// Runs the loop until done says so at a safe point.
LoopEnd loopUntil(const Settings& settings, fake::World& world,
                  const std::function<bool()>& done) {
  world.onSafePoint = [&done](int) -> std::optional<LoopEnd> {
    if (done()) return fake::scriptedEnd();
    return std::nullopt;
  };
  Monitor monitor;
  testing::internal::CaptureStdout();
  const LoopEnd end = monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
  testing::internal::GetCapturedStdout();
  return end;
}

// Both families with fallbacks and hooks that print themselves into the
// console, so that their order among the lines shows.
struct RoundWorld {
  explicit RoundWorld(const scratch::Dir& home) : settings(loopSettings(home)) {
    settings.pint = "1.0";
    settings.of(Family::ipv4).fallback = "localhost";
    settings.of(Family::ipv6).fallback = "::2";
    for (const Family family : kFamilies) {
      const std::string digit(1, familyDigit(family));
      settings.of(family).downHook = "down" + digit;
      settings.of(family).upHook = "up" + digit;
    }
    commands = buildProbeCommands(settings);
    world.clock = 1000;
    world.onHook = [](const std::string& command) {
      std::cout << "[hook " << command << "]" << std::endl;
    };
  }

  // One round with the replies, in the order their commands start; the
  // console and the standard error it wrote.
  std::optional<LoopEnd> round(std::vector<fake::Reply> replies) {
    world.script(std::move(replies));
    CheckMetrics metrics;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<LoopEnd> end = checkRound(monitor, settings, commands, world.outside(), metrics);
    console = testing::internal::GetCapturedStdout();
    errors = testing::internal::GetCapturedStderr();
    return end;
  }

  std::string shell(Family family, bool fallback) const {
    return commands.of(family).*(fallback ? &ProbeLines::fallback : &ProbeLines::target);
  }

  Settings settings;
  ProbeCommands commands;
  fake::World world;
  Monitor monitor;
  std::string console;
  std::string errors;
};

const char kSending4[] = "Sending ICMP request to 127.0.0.1...\n";
const char kSending6[] = "Sending ICMP request to ::1...\n";
const char kBroken4[] =
    "127.0.0.1 isn't responding. Trying fallback ip: localhost\n"
    "localhost is not responding. Connection broken.\n";
const char kBroken6[] =
    "::1 isn't responding. Trying fallback ip: ::2\n"
    "::2 is not responding. Connection broken.\n";

// The families' probes start together and run beside each other: the
// round lasts as long as its slowest family, not the sum, and each
// family's drop is dated by its own check, whatever the other's probes
// take. The console and the hooks keep IPv4's step before IPv6's.
TEST(CheckRound, ProbesBothFamiliesAtOnceAndDatesEachByItsOwn) {
  const struct {
    const char* name;
    std::vector<fake::Reply> replies;  // IPv4's target, IPv6's, then the fallbacks as they start
    std::vector<std::string> events;   // as "4 t", "6 f" for the commands
    time_t ends;
  } cases[] = {
      {"IPv6 slow",
       {fake::lasting(1, "", 2), fake::lasting(10, "", 2), fake::lasting(1, "", 2),
        fake::lasting(10, "", 2)},
       {"shell 4 t", "shell 6 t", "ended 4 t", "shell 4 f", "ended 4 f", "hook down4",
        "ended 6 t", "shell 6 f", "ended 6 f", "hook down6"},
       1020},
      {"IPv4 slow",
       {fake::lasting(10, "", 2), fake::lasting(1, "", 2), fake::lasting(1, "", 2),
        fake::lasting(10, "", 2)},
       {"shell 4 t", "shell 6 t", "ended 6 t", "shell 6 f", "ended 6 f", "ended 4 t",
        "shell 4 f", "ended 4 f", "hook down4", "hook down6"},
       1020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Dir home;
    RoundWorld r(home);
    ASSERT_FALSE(r.round(c.replies));
    std::vector<std::string> events;
    for (const std::string& event : c.events) {
      const size_t blank = event.find(' ');
      const std::string what = event.substr(blank + 1);
      if (event.rfind("hook", 0) == 0) {
        events.push_back(event);
        continue;
      }
      events.push_back(event.substr(0, blank + 1) +
                       r.shell(what[0] == '4' ? Family::ipv4 : Family::ipv6, what[2] == 'f'));
    }
    EXPECT_EQ(r.world.events, events);
    EXPECT_EQ(r.world.clock, c.ends);
    EXPECT_EQ(r.console, std::string(kSending4) + kBroken4 + "[hook down4]\n" + kSending6 +
                             kBroken6 + "[hook down6]\n");
    EXPECT_EQ(readText(r.settings.historyFile),
              "1000\tdown\t4\t127.0.0.1\tyes\tcause=unknown\tmono=1000\n"
              "1000\tdown\t6\t::1\tyes\tcause=unknown\tmono=1000\n");
    EXPECT_EQ(readText(r.settings.of(Family::ipv4).logFile),
              "IPv4: Connection down: " + timeText(1000) + "IPv6: Connection down: " + timeText(1000));
  }
}

// IPv6's return is found first, IPv4's drop later: IPv6's lines, hook and
// records still wait until IPv4's step is out, as if IPv4 had been checked
// first, and IPv6's return keeps the moment of its own answer.
TEST(CheckRound, ALaterFamilySpeaksAfterTheStepBeforeIt) {
  scratch::Dir home;
  RoundWorld r(home);
  FamilyState& ipv6 = r.monitor.of(Family::ipv6);
  ipv6.down = true;
  ipv6.downSince = 990;
  ipv6.downSinceSteady = 990;
  ASSERT_FALSE(r.round({fake::lasting(3, "", 2), fake::lasting(1, "", 0), fake::lasting(3, "", 2)}));
  EXPECT_EQ(r.console, std::string(kSending4) + kBroken4 + "[hook down4]\n" + kSending6 +
                           "\a \a \a\n[hook up6]\nGot ICMP reply from ::1.. Connection available!\n");
  ASSERT_GE(r.world.events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(r.world.events.end() - 2, r.world.events.end()),
            (std::vector<std::string>{"hook down4", "hook up6"}));
  EXPECT_THAT(readText(r.settings.historyFile),
              HasSubstr("1000\tup\t6\t10\t::1\tdrops=1\ttotal=10\trundrops=1\tmono=1000\n"));
}

// A stop while both families' probes run ends both at once; nothing is
// recorded, and the later family's held line is never said.
TEST(CheckRound, StopDuringBothProbesEndsThemTogether) {
  scratch::Dir home;
  RoundWorld r(home);
  r.world.stopAt = 1002;
  r.world.onSafePoint = [](int) { return fake::scriptedEnd(); };
  const std::optional<LoopEnd> end = r.round({fake::lasting(5, "", 0), fake::lasting(5, "", 0)});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LoopEnd::Kind::stopSignal);
  EXPECT_EQ(end->status, 128 + SIGTERM);
  EXPECT_EQ(r.world.events,
            (std::vector<std::string>{"shell " + r.shell(Family::ipv4, false),
                                      "shell " + r.shell(Family::ipv6, false),
                                      "stopped " + r.shell(Family::ipv4, false),
                                      "stopped " + r.shell(Family::ipv6, false), "safe point"}));
  EXPECT_EQ(r.world.clock, 1002);
  EXPECT_EQ(r.console, kSending4);
  EXPECT_EQ(scratch::entries(r.settings.stateDir), std::vector<std::string>{});
}

// IPv4's drop asks its gateway while IPv6's probes still run: IPv6's
// fallback is asked as soon as its target has been silent, not after the
// gateway's probe, so its silent seconds are its own; its lines still
// wait until IPv4's step, the gateway's cause and hook included, is out.
TEST(CheckRound, TheGatewayOfADropIsProbedBesideTheOtherFamily) {
  scratch::Dir home;
  RoundWorld r(home);
  r.world.gateways[indexOf(Family::ipv4)] = {"192.0.2.1", "eth0", false};
  r.world.interfaces["eth0"] = {true, true, true, true};
  const std::string gateway = probeLineTo(r.commands.of(Family::ipv4), "192.0.2.1");
  ASSERT_FALSE(r.round({fake::lasting(1, "", 2), fake::lasting(3, "", 2), fake::lasting(1, "", 2),
                        fake::lasting(5, "", 1), fake::lasting(1, "", 0)}));
  EXPECT_EQ(r.world.events,
            (std::vector<std::string>{"shell " + r.shell(Family::ipv4, false),
                                      "shell " + r.shell(Family::ipv6, false),
                                      "ended " + r.shell(Family::ipv4, false),
                                      "shell " + r.shell(Family::ipv4, true),
                                      "ended " + r.shell(Family::ipv4, true),
                                      "resolve localhost 10", "shell " + gateway,
                                      "ended " + r.shell(Family::ipv6, false),
                                      "shell " + r.shell(Family::ipv6, true),
                                      "ended " + r.shell(Family::ipv6, true), "ended " + gateway,
                                      "lookups answered", "hook down4"}));
  EXPECT_EQ(r.world.clock, 1007);
  EXPECT_EQ(r.console, std::string(kSending4) + kBroken4 + "[hook down4]\n" + kSending6 +
                           "::1 isn't responding. Trying fallback ip: ::2\nGot reply from ::2\n");
  EXPECT_EQ(readText(r.settings.historyFile),
            "1000\tdown\t4\t127.0.0.1\tyes\tcause=local\tgateway=192.0.2.1\tmono=1000\n"
            "1000\tsilent\t6\t::1\t3\tmono=1000\n");
}

// A stop during that probe ends the other family's probe with it, within
// the round, and nothing of the drop is recorded.
TEST(CheckRound, AStopDuringTheGatewaysProbeEndsTheOtherFamilysToo) {
  scratch::Dir home;
  RoundWorld r(home);
  r.world.gateways[indexOf(Family::ipv4)] = {"192.0.2.1", "eth0", false};
  r.world.interfaces["eth0"] = {true, true, true, true};
  r.world.onSafePoint = [](int) { return fake::scriptedEnd(); };
  const std::string gateway = probeLineTo(r.commands.of(Family::ipv4), "192.0.2.1");
  fake::Reply stopped = fake::lasting(1, "", 1);
  stopped.stopped = true;
  const std::optional<LoopEnd> end =
      r.round({fake::lasting(1, "", 2), fake::lasting(5, "", 0), fake::lasting(1, "", 2), stopped});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, LoopEnd::Kind::stopSignal);
  const std::vector<std::string> last(r.world.events.end() - 5, r.world.events.end());
  EXPECT_EQ(last, (std::vector<std::string>{"shell " + gateway,
                                            "stopped " + r.shell(Family::ipv6, false),
                                            "stopped " + gateway, "lookups answered",
                                            "safe point"}));
  EXPECT_EQ(r.world.clock, 1003);
  EXPECT_TRUE(r.world.hooks.empty());
  // The log exists again, as after every failed check, and stays empty.
  EXPECT_EQ(scratch::entries(r.settings.stateDir), std::vector<std::string>{"log"});
  EXPECT_EQ(readText(r.settings.of(Family::ipv4).logFile), "");
}

// A fatal stop of the first family ends the round at once, the other's
// probe with it, before anything of the other is said; one of the second
// family takes effect at its turn, after the first family's whole step,
// with its lines (standard error's too) only then.
TEST(CheckRound, FatalStopOfEitherFamilyTakesEffectAtItsTurn) {
  const std::string permissions =
      "You do not seem to have the permissions to send ICMP requests on this system. Use\n"
      "a more privilegied user or alter permissions\n";
  const struct {
    const char* name;
    std::vector<fake::Reply> replies;
    std::string console;
    std::string errors;
    const char* message;
    bool ipv4Down;
  } cases[] = {
      {"IPv4's ping not found",
       {fake::lasting(1, "", 32512), fake::lasting(5, "", 2)},
       std::string(kSending4) + "kelvo: ping was not found on PATH\n" + permissions, "",
       "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
       "your $PATH",
       false},
      {"IPv6's ping6 not found",
       {fake::lasting(2, "", 2), fake::lasting(1, "", 32512), fake::lasting(2, "", 2)},
       std::string(kSending4) + kBroken4 + "[hook down4]\n" + kSending6 +
           "kelvo: ping6 was not found on PATH\n" + permissions,
       "",
       "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
       "your $PATH",
       true},
      {"IPv6's fallback without a pipe",
       {fake::lasting(3, "", 2), fake::lasting(1, "", 2), {"", 0, false, EMFILE},
        fake::lasting(3, "", 2)},
       std::string(kSending4) + kBroken4 + "[hook down4]\n" + kSending6 +
           "::1 isn't responding. Trying fallback ip: ::2\nCleaning up and aborting...\n",
       "popen(): " + std::string(std::strerror(EMFILE)) + "\n",
       "popen() failed. Could open pipe to shell, reason unknown. Terminating..", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Dir home;
    RoundWorld r(home);
    const std::optional<LoopEnd> end = r.round(c.replies);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, LoopEnd::Kind::fatal);
    EXPECT_STREQ(end->message, c.message);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.monitor.of(Family::ipv4).down, c.ipv4Down);
    EXPECT_FALSE(r.monitor.of(Family::ipv6).down);
    EXPECT_TRUE(r.world.running.empty());
  }
}

TEST(MonitorLoop, ChecksIpv4ThenIpv6OnlyForMonitoredFamilies) {
  const std::string ping4 = "ping -i 0.2 -n -c 2 127.0.0.1 2>&1";
  const std::string ping6 = "ping6 -i 0.2 -n -c 2 ::1";
  const struct {
    FamilyChoice family;
    bool ipv4Enabled;
    bool ipv6Enabled;
    std::vector<std::string> expected;
  } cases[] = {
      {FamilyChoice::both, true, true, {ping4, ping6, ping4, ping6}},
      {FamilyChoice::ipv6, true, true, {ping6, ping6, ping6, ping6}},
      {FamilyChoice::ipv4, true, true, {ping4, ping4, ping4, ping4}},
      {FamilyChoice::both, false, true, {ping6, ping6, ping6, ping6}},
      {FamilyChoice::both, true, false, {ping4, ping4, ping4, ping4}},
  };
  for (const auto& c : cases) {
    scratch::Dir home;
    Settings settings = loopSettings(home);
    settings.family = c.family;
    settings.of(Family::ipv4).enabled = c.ipv4Enabled;
    settings.of(Family::ipv6).enabled = c.ipv6Enabled;
    settings.interval = 0;
    fake::World world;
    const LoopEnd end = loopUntil(settings, world, [&] { return world.commands.size() >= 4; });
    EXPECT_EQ(end.kind, LoopEnd::Kind::stopSignal);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(world.commands, c.expected) << static_cast<int>(c.family);
  }
}

TEST(MonitorLoop, PausesIntervalWhileUpAndDintervalWhileAnyFamilyIsDown) {
  const struct {
    const char* name;
    std::vector<fake::Reply> replies;
    std::vector<int> pauses;
  } cases[] = {
      // Both answer: every pause is the interval.
      {"up", {}, {5, 5}},
      // IPv6 stays down (it has no fallback): the pauses are dinterval, for
      // IPv4 too.
      {"IPv6 down", {{"", 0}, {"", 2}, {"", 0}, {"", 2}, {"", 0}, {"", 2}}, {7, 7, 7}},
      // IPv4 drops in the first cycle (target and fallback) and is back in
      // the second.
      {"IPv4 back", {{"", 2}, {"", 2}}, {7, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch::Dir home;
    Settings settings = loopSettings(home);
    settings.of(Family::ipv4).fallback = "localhost";
    settings.interval = 5;
    settings.dinterval = 7;
    fake::World world;
    world.script(c.replies);
    loopUntil(settings, world, [&] { return world.pauses.size() == c.pauses.size(); });
    EXPECT_EQ(world.pauses, c.pauses);
  }
}

// The pause moves the clock on, and the drop lasts from the check that
// found it to the one that found the connection back.
TEST(MonitorLoop, DropLastsThePausesInBetween) {
  scratch::Dir home;
  Settings settings = loopSettings(home);
  settings.of(Family::ipv4).fallback = "localhost";
  settings.of(Family::ipv6).enabled = false;
  settings.interval = 5;
  settings.dinterval = 7;
  fake::World world;
  world.clock = 1000;
  // Down in the first two cycles, back in the third.
  world.script({{"", 2}, {"", 2}, {"", 2}, {"", 2}});
  loopUntil(settings, world, [&] { return world.pauses.size() == 3; });
  EXPECT_EQ(world.pauses, (std::vector<int>{7, 7, 5}));
  EXPECT_EQ(readText(settings.of(Family::ipv4).counterFile), "1\n14\n");
  EXPECT_THAT(readText(settings.of(Family::ipv4).logFile), HasSubstr("\tDown for: 00:00:14\n"));
}

// Runs the loop with the machine asleep for sleepSeconds in the pause
// after cycle sleepAfter, until the given number of pauses.
void loopWithSleep(const Settings& settings, fake::World& world, size_t sleepAfter,
                   double sleepSeconds, size_t pauses) {
  bool armed = false;
  world.onSafePoint = [&](int) -> std::optional<LoopEnd> {
    if (!armed && world.pauses.size() + 1 == sleepAfter) {
      world.sleepInNextPause = sleepSeconds;
      armed = true;
    }
    if (world.pauses.size() == pauses) return fake::scriptedEnd();
    return std::nullopt;
  };
  Monitor monitor;
  testing::internal::CaptureStdout();
  monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
  testing::internal::GetCapturedStdout();
}

Settings sleepSettings(const scratch::Dir& home) {
  Settings settings = loopSettings(home);
  settings.of(Family::ipv6).enabled = false;
  settings.family = FamilyChoice::ipv4;
  settings.interval = 5;
  settings.dinterval = 7;
  return settings;
}

// Eight hours asleep during an outage are not eight hours down: the
// outage ends when the sleep began, and the first failure after waking is
// only a suspicion.
TEST(MonitorLoop, ASleepEndsTheOutageWhenItBegan) {
  scratch::Dir home;
  const Settings settings = sleepSettings(home);
  fake::World world;
  world.clock = 1000;
  world.script({{"", 2}, {"", 2}, {"", 2}});
  loopWithSleep(settings, world, 2, 8 * 3600, 4);
  EXPECT_EQ(world.pauses, (std::vector<int>{7, 7, 7, 5}));
  EXPECT_EQ(readText(settings.of(Family::ipv4).counterFile), "1\n7\n");
  const std::string log = readText(settings.of(Family::ipv4).logFile);
  EXPECT_EQ(countOf(log, "Connection down: "), 1u) << log;
  EXPECT_THAT(log, HasSubstr("IPv4: connection up: " + timeText(1007) + "\tDown for: 00:00:07\n"));
  EXPECT_THAT(log, HasSubstr("IPv4: the machine slept for 08:00:00; the outage is counted until "
                             "it fell asleep\n"));
  // The history says so too, so that the report counts the sleep as time
  // nobody watched.
  const std::string history = readText(settings.historyFile);
  EXPECT_THAT(history, HasSubstr("1007\tup\t4\t7\t-\tdrops=1\ttotal=7\trundrops=1\t"
                                 "after=1007.000\tmono=1007\n"
                                 "1007\tsleep\t28800\tmono=1007\n"))
      << history;
}

// A failure right after waking that a second check confirms is a drop from
// the first failing check on.
TEST(MonitorLoop, AFailureAfterWakingIsConfirmedBeforeItCounts) {
  scratch::Dir home;
  const Settings settings = sleepSettings(home);
  fake::World world;
  world.clock = 1000;
  world.script({{"", 0}, {"", 2}, {"", 2}});
  loopWithSleep(settings, world, 1, 3600, 4);
  EXPECT_EQ(world.pauses, (std::vector<int>{5, 7, 7, 5}));
  const std::string log = readText(settings.of(Family::ipv4).logFile);
  EXPECT_EQ(countOf(log, "Connection down: "), 1u) << log;
  EXPECT_THAT(log, HasSubstr("IPv4: Connection down: " + timeText(4605)));
  EXPECT_THAT(log, HasSubstr("\tDown for: 00:00:14\n"));
  EXPECT_EQ(readText(settings.of(Family::ipv4).counterFile), "1\n14\n");
}

// One failure after waking that the next check does not confirm is no drop.
TEST(MonitorLoop, AnUnconfirmedFailureAfterWakingIsNoDrop) {
  scratch::Dir home;
  const Settings settings = sleepSettings(home);
  fake::World world;
  world.clock = 1000;
  world.script({{"", 0}, {"", 2}, {"", 0}});
  loopWithSleep(settings, world, 1, 3600, 3);
  EXPECT_EQ(world.pauses, (std::vector<int>{5, 7, 5}));
  EXPECT_EQ(readText(settings.of(Family::ipv4).logFile).find("Connection down"), std::string::npos);
}

// The safe point is asked before each round and after the pause (then
// once more as the next round begins), never while a probe runs. Ending
// the loop at any of them returns that end with nothing more done: no
// further command, hook, pause, console line or file.
TEST(MonitorLoop, EndAtAnySafePointStopsEverythingAfterIt) {
  const std::string sending4 = "Sending ICMP request to 127.0.0.1...\n";
  const std::string failed4 =
      "127.0.0.1 isn't responding. Trying fallback ip: localhost\n"
      "localhost is not responding. Connection broken.\n";
  const std::string sending6 = "Sending ICMP request to ::1...\n";
  // One cycle: IPv4 drops (target and fallback fail), IPv6 answers. Each
  // case ends the loop at the numbered safe point.
  const struct {
    int safePoint;
    std::string console;
    bool dropRecorded;
  } cases[] = {
      {1, "", false},
      {2, sending4 + failed4 + sending6, true},
      {3, sending4 + failed4 + sending6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "safe point " << c.safePoint);
    scratch::Dir home;
    Settings settings = loopSettings(home);
    settings.of(Family::ipv4).fallback = "localhost";
    settings.of(Family::ipv4).downHook = "touch down4";
    const ProbeCommands commands = buildProbeCommands(settings);
    const ProbeLines& ipv4 = commands.of(Family::ipv4);
    const ProbeLines& ipv6 = commands.of(Family::ipv6);
    // The commands end in the order they started, as each takes no time.
    const std::vector<std::string> cycle = {
        "safe point",
        "shell " + ipv4.target,
        "shell " + ipv6.target,
        "ended " + ipv4.target,
        "shell " + ipv4.fallback,
        "ended " + ipv6.target,
        "ended " + ipv4.fallback,
        "hook touch down4",
        "pause 6",
        "safe point",
        "safe point",
    };
    fake::World world;
    world.script({{"", 2}, {"", 0}, {"", 2}});
    world.onSafePoint = [&c](int number) -> std::optional<LoopEnd> {
      if (number == c.safePoint) return fake::scriptedEnd();
      return std::nullopt;
    };
    Monitor monitor;
    testing::internal::CaptureStdout();
    const LoopEnd end = monitorLoop(monitor, settings, commands, world.outside());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_EQ(end.kind, LoopEnd::Kind::stopSignal);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(end.status, 128 + SIGTERM);
    // The events up to and including the safe point that ended the loop.
    std::vector<std::string> expected;
    int seen = 0;
    for (const std::string& event : cycle) {
      expected.push_back(event);
      if (event == "safe point" && ++seen == c.safePoint) break;
    }
    EXPECT_EQ(world.events, expected);
    EXPECT_EQ(monitor.of(Family::ipv4).down, c.dropRecorded);
    EXPECT_EQ(scratch::entries(settings.stateDir).empty(), !c.dropRecorded);
  }
}

// A probe failure that stops the monitor returns the fatal end with its
// system log message, and the loop goes no further: a probe of the other
// family that runs is ended, one that has not begun is never started.
TEST(MonitorLoop, FatalProbeFailureReturnsItsSystemLogMessage) {
  const std::string ping4 = "ping -i 0.2 -n -c 2 127.0.0.1 2>&1";
  const std::string ping6 = "ping6 -i 0.2 -n -c 2 ::1";
  const struct {
    bool ipv4Enabled;
    std::vector<fake::Reply> replies;
    const char* message;
    std::vector<std::string> events;  // after the first safe point
  } cases[] = {
      {true, {{"", 0, false, EMFILE}}, "popen() failed. Could open pipe to shell. Terminating..",
       {"shell " + ping4}},
      {true, {{"", -1, true, ECHILD}},
       "popen() failed. Could not close the pipe to the shell. Terminating..",
       {"shell " + ping4, "shell " + ping6, "ended " + ping4, "stopped " + ping6}},
      {true, {{"", 127}},
       "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
       "your $PATH",
       {"shell " + ping4, "shell " + ping6, "ended " + ping4, "stopped " + ping6}},
      {true, {{"", 32512}},
       "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
       "your $PATH",
       {"shell " + ping4, "shell " + ping6, "ended " + ping4, "stopped " + ping6}},
      {false, {{"", 0, false, EMFILE}},
       "popen() failed. Could open pipe to shell, reason unknown. Terminating..",
       {"shell " + ping6}},
      {false, {{"", 32512}},
       "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
       "your $PATH",
       {"shell " + ping6, "ended " + ping6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scratch::Dir home;
    Settings settings = loopSettings(home);
    settings.of(Family::ipv4).enabled = c.ipv4Enabled;
    fake::World world;
    world.script(c.replies);
    Monitor monitor;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const LoopEnd end =
        monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(end.kind, LoopEnd::Kind::fatal);
    ASSERT_NE(end.message, nullptr);
    EXPECT_STREQ(end.message, c.message);
    std::vector<std::string> expected = {"safe point"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(world.events, expected);
  }
}

// The history lines the monitoring cycle writes beside its records.

Settings historySettings(const scratch::Dir& home) {
  Settings settings = defaultSettings(home.path, home.path);
  mkdir(settings.stateDir.c_str(), 0700);
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv4).fallback = "localhost";
  settings.of(Family::ipv6).enabled = false;
  return settings;
}

// Runs the loop from a history's start line at the clock's time until the
// world's safe point ends it; the monitor stays for its stop.
void runFromStart(Monitor& monitor, const Settings& settings, fake::World& world) {
  ASSERT_TRUE(recordHistoryStart(monitor, settings, world.clock, world.clock));
  testing::internal::CaptureStdout();
  monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
  testing::internal::GetCapturedStdout();
}

// The same until the given number of pauses.
void loopFromStart(Monitor& monitor, const Settings& settings, fake::World& world,
                   size_t pauses) {
  world.onSafePoint = [&world, pauses](int) -> std::optional<LoopEnd> {
    if (world.pauses.size() == pauses) return fake::scriptedEnd();
    return std::nullopt;
  };
  runFromStart(monitor, settings, world);
}

// A drop found at 10000 that the fallback ends after the hooks' time; the
// up line carries the steady clock's length, not the wall clock's, and the
// bound of the end counted back from its own time on the steady clock: the
// fallback of the last failing check went out 60 s before the answer. The
// first check of the run failed, so no reply bounds the start.
TEST(CycleHistory, DownAndUpLinesCarryFamilyTargetAndSteadyLength) {
  scratch::Dir home;
  Settings settings = historySettings(home);
  settings.interval = 300;
  settings.dinterval = 60;
  fake::World world;
  world.clock = 10000;
  // Target and fallback fail twice, then the target fails and the fallback
  // answers; the wall clock is stepped back an hour during the drop.
  world.script({{"", 2}, {"", 2}, {"", 2}, {"", 2}, {"", 2}, {"", 0}});
  world.onSafePoint = [&world](int) -> std::optional<LoopEnd> {
    if (world.pauses.size() == 2 && world.steadyOffset == 0) {
      world.clock -= 3600;
      world.steadyOffset = -3600;
    }
    if (world.pauses.size() == 4) return fake::scriptedEnd();
    return std::nullopt;
  };
  Monitor monitor;
  runFromStart(monitor, settings, world);
  // Pauses 60, 60, 300, 300: the alive line comes before the pause that
  // would leave more than ten minutes since the loop began without one.
  // Each line's mono counts from the start line on the steady clock; the
  // up line carries the totals the counter file then got.
  EXPECT_EQ(readText(settings.historyFile),
            "10000\tstart\t4\t127.0.0.1,localhost\tmono=0\n"
            "10000\tdown\t4\t127.0.0.1\tyes\tcause=unknown\tmono=0\n"
            "6520\tup\t4\t120\tlocalhost\tdrops=1\ttotal=120\trundrops=1\tafter=6460.000\t"
            "mono=120\n"
            "6820\talive\tmono=420\n");
  EXPECT_EQ(readText(settings.of(Family::ipv4).counterFile), "1\n120\n");
}

// Each edge carries the moment after which it lies, from the probes'
// output, a second between requests: the drop began after the last reply
// before it (the second request of the check at 1000, answered after half
// a millisecond), and ended after the first request of the answering probe,
// which was lost (a later one than the failing check's last, the fallback's
// second at 1015); the return is dated by the request that got the answer.
// A target silent while its fallback answers is kept as a blip.
TEST(CycleHistory, EdgesCarryTheirBoundsAndASilentTargetIsKept) {
  scratch::Dir home;
  Settings settings = historySettings(home);
  settings.pint = "1.0";
  settings.interval = 10;
  settings.dinterval = 6;
  fake::World world;
  world.clock = 1000;
  world.script({fake::lasting(1, fake::pingText({0, 1}), 0),
                fake::lasting(3, fake::pingText({}), 1), fake::lasting(3, fake::pingText({}), 1),
                fake::lasting(2, fake::pingText({1}), 0),
                fake::lasting(3, fake::pingText({}), 1), fake::lasting(1, fake::pingText({0, 1}), 0)});
  Monitor monitor;
  loopFromStart(monitor, settings, world, 4);
  EXPECT_EQ(world.pauses, (std::vector<int>{10, 6, 10, 10}));
  EXPECT_EQ(readText(settings.historyFile),
            "1000\tstart\t4\t127.0.0.1,localhost\tmono=0\n"
            "1011\tdown\t4\t127.0.0.1\tyes\tcause=unknown\tafter=1001.000\tmono=11\n"
            "1024\tup\t4\t13\t127.0.0.1\tdrops=1\ttotal=13\trundrops=1\tafter=1023.000\tmono=24\n"
            "1035\tsilent\t4\t127.0.0.1\t3\tmono=35\n");
  EXPECT_EQ(monitor.of(Family::ipv4).runSilences, 1);
}

TEST(CycleHistory, AliveAtLeastEveryTenMinutesWhileUp) {
  scratch::Dir home;
  Settings settings = historySettings(home);
  settings.interval = 240;
  fake::World world;
  world.clock = 0;
  world.onSafePoint = [&world](int) -> std::optional<LoopEnd> {
    if (world.pauses.size() == 10) return fake::scriptedEnd();
    return std::nullopt;
  };
  Monitor monitor;
  testing::internal::CaptureStdout();
  monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
  testing::internal::GetCapturedStdout();
  const std::string history = readText(settings.historyFile);
  // Every line is "T\talive"; consecutive ones, and the first and the
  // loop's start, lie at most 600 seconds apart, and not much closer.
  long previous = 0;
  size_t lines = 0;
  for (size_t at = 0; at < history.size(); ++lines) {
    const size_t end = history.find('\n', at);
    const std::string line = history.substr(at, end - at);
    ASSERT_EQ(line.substr(line.find('\t'), 12), "\talive\tmono=") << line;
    const long when = std::stol(line);
    EXPECT_LE(when - previous, 600) << history;
    previous = when;
    at = end + 1;
  }
  EXPECT_EQ(lines, 4u);
}

// What iputils ping prints for two requests with the replies given, in
// milliseconds; a missing reply is a lost request.
std::string pingOutput(const std::vector<double>& replies) {
  std::string text = "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n";
  for (size_t i = 0; i < replies.size(); ++i)
    text += "64 bytes from 127.0.0.1: icmp_seq=" + std::to_string(i + 1) +
            " ttl=64 time=" + std::to_string(replies[i]) + " ms\n";
  return text + "\n--- 127.0.0.1 ping statistics ---\n2 packets transmitted, " +
         std::to_string(replies.size()) + " received, time 1001ms\n";
}

// Every probe's output, the fallback's too, goes into the window, not the
// probe of the gateway that a drop asks; a window that has lasted its
// seconds becomes a history line after the check's own lines (the silent
// target's of the fourth check, here), the one going on is written at the
// stop, and a hook is told the last window's loss and median beside the
// drop's cause. The fallback's last reply bounds the outage's start.
TEST(CycleHistory, TheProbesOutputMakesAQualityLinePerWindowAndAtTheStop) {
  scratch::Dir home;
  Settings settings = historySettings(home);
  settings.interval = 100;
  settings.dinterval = 100;
  settings.qualityWindow = "300";
  fake::World world;
  world.clock = 10000;
  world.gateways[0] = {"192.0.2.1", "eth0", false};
  world.routes["127.0.0.1"] = "eth0";
  world.interfaces["eth0"] = {true, true, true, true};
  // Checks at 10000 to 10400; the fourth asks the fallback, the fifth
  // finds the line down, and the gateway answers its probe.
  world.script({{pingOutput({10, 30}), 0},
                {pingOutput({20}), 0},
                {pingOutput({12, 14}), 0},
                {pingOutput({}), 1},
                {pingOutput({40, 50}), 0},
                {pingOutput({}), 1},
                {pingOutput({}), 1},
                {pingOutput({1, 2}), 0}});
  Monitor monitor;
  loopFromStart(monitor, settings, world, 5);
  ASSERT_TRUE(recordHistoryStop(monitor, 10500, 10500, "TERM"));
  // The first window: 10 sent, 7 replies of 10 to 50 ms, median 20 (the
  // fourth of seven), p95 the seventh.
  EXPECT_EQ(readText(settings.historyFile),
            "10000\tstart\t4\t127.0.0.1,localhost\tmono=0\n"
            "10300\tsilent\t4\t127.0.0.1\t0\tmono=300\n"
            "10300\tquality\t4\t300\t10\t7\t10.000\t20.000\t50.000\t50.000\tmono=300\n"
            "10400\tdown\t4\t127.0.0.1\tyes\tcause=provider\tgateway=192.0.2.1\tafter=10301.050\t"
            "mono=400\n"
            "10500\tquality\t4\t200\t4\t0\t\t\t\t\tmono=500\n"
            "10500\tstop\tTERM\tmono=500\n");
  ASSERT_EQ(world.hookContexts.size(), 1u);
  EXPECT_EQ(hookVariables(world.hookContexts[0]),
            (std::vector<std::string>{"KELVO_FAMILY=4", "KELVO_EVENT=down",
                                      "KELVO_TARGET=127.0.0.1", "KELVO_DOWN_SINCE=10400",
                                      "KELVO_CAUSE=provider", "KELVO_GATEWAY=192.0.2.1",
                                      "KELVO_LOSS=30.000", "KELVO_RTT_MEDIAN=20.000"}));
}

// A window's line is a sign of life as an alive line is: with windows of
// five minutes no alive line is needed.
TEST(CycleHistory, QualityLinesStandInForAliveLines) {
  scratch::Dir home;
  Settings settings = historySettings(home);
  settings.interval = 100;
  fake::World world;
  world.clock = 0;
  world.script(std::vector<fake::Reply>(30, {pingOutput({5, 6}), 0}));
  Monitor monitor;
  loopFromStart(monitor, settings, world, 25);
  const std::string history = readText(settings.historyFile);
  EXPECT_EQ(countOf(history, "\talive\t"), 0u) << history;
  EXPECT_EQ(countOf(history, "\tquality\t4\t300\t"), 8u) << history;
}

// A sleep of the machine ends the window when it fell asleep; the next
// begins when it woke.
TEST(CycleHistory, ASleepEndsTheQualityWindow) {
  scratch::Dir home;
  Settings settings = sleepSettings(home);
  fake::World world;
  world.clock = 1000;
  world.script({{pingOutput({5, 7}), 0}, {pingOutput({6, 8}), 0}, {pingOutput({9}), 0}});
  loopWithSleep(settings, world, 2, 8 * 3600, 3);
  const std::string history = readText(settings.historyFile);
  // Checks at 1000 and 1005, then the sleep in the pause after the second.
  EXPECT_THAT(history, HasSubstr("1005\tquality\t4\t5\t4\t4\t5.000\t6.000\t8.000\t8.000"
                                 "\tmono=1005\n1005\tsleep\t28800\tmono=1005\n"))
      << history;
  EXPECT_EQ(countOf(history, "\tquality\t"), 1u) << history;
}

// The families' probes run at once, yet the history stays in the order
// of its mono, which its readers need: the windows that end in a round
// follow every family's lines of the round, and IPv6's return, whose
// answer went out a second before IPv4's, is placed with IPv4's.
TEST(CheckRound, TheRoundsHistoryStaysInOrder) {
  scratch::Dir home;
  RoundWorld r(home);
  r.settings.qualityWindow = "10";
  ASSERT_TRUE(recordHistoryStart(r.monitor, r.settings, 1000, 1000));
  ASSERT_FALSE(r.round({fake::lasting(1, "", 2), fake::lasting(1, "", 2),
                        fake::lasting(1, "", 2), fake::lasting(1, "", 2)}));
  r.world.clock = 1010;
  // IPv4's first request is lost and its probe takes 3 s; IPv6's is
  // answered at once.
  ASSERT_FALSE(r.round({fake::lasting(3, fake::pingText({1}), 0),
                        fake::lasting(1, fake::pingText({0, 1}), 0)}));
  const std::string history = readText(r.settings.historyFile);
  EXPECT_THAT(history,
              HasSubstr("1011\tup\t4\t11\t127.0.0.1\tdrops=1\ttotal=11\trundrops=1"
                        "\tafter=1010.000\tmono=11\n"
                        "1010\tup\t6\t10\t::1\tdrops=1\ttotal=10\trundrops=1"
                        "\tafter=1001.000\tmono=11\n"
                        "1013\tquality\t4\t13\t2\t1\t0.500\t0.500\t0.500\t0.500\tmono=13\n"
                        "1013\tquality\t6\t13\t2\t2\t0.500\t0.500\t0.500\t0.500\tmono=13\n"))
      << history;
}

// The stop goes to the history the start went to, once; a process that
// wrote no start (a refused start, a command) writes no stop.
TEST(RecordHistory, StopGoesWhereTheStartWentAndOnlyOnce) {
  scratch::Dir dir;
  Monitor monitor;
  EXPECT_FALSE(recordHistoryStop(monitor, 50, 50, "TERM"));
  Settings settings = defaultSettings(dir.path, dir.path);
  settings.historyFile = dir / "history";
  settings.of(Family::ipv4).target = "192.0.2.1";
  settings.of(Family::ipv4).fallback = "192.0.2.2";
  settings.of(Family::ipv6).target = "2001:db8::1";
  settings.of(Family::ipv6).enabled = true;
  settings.family = FamilyChoice::ipv6;
  ASSERT_TRUE(recordHistoryStart(monitor, settings, 100, 5000.2));
  // A later change of the settings' path does not move the stop.
  settings.historyFile = dir / "elsewhere";
  ASSERT_TRUE(recordHistoryStop(monitor, 200, 5099.9, "INT"));
  EXPECT_FALSE(recordHistoryStop(monitor, 300, 5200, "TERM"));
  EXPECT_EQ(readText(dir / "history"),
            "100\tstart\t6\t2001:db8::1\tmono=0\n200\tstop\tINT\tmono=100\n");
  EXPECT_FALSE(scratch::exists(dir / "elsewhere"));
}

// Where the fault lies, as the cycle decides and records it.

class CauseCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = historySettings(home);
    settings.of(Family::ipv4).target = "203.0.113.1";
    settings.of(Family::ipv4).fallback = "203.0.113.2";
    settings.of(Family::ipv4).downHook = "down";
    settings.of(Family::ipv4).upHook = "up";
    settings.metricsFile = home.path + "/kelvo.prom";
    world.gateways[0] = {"192.0.2.1", "eth0", false};
    world.routes["203.0.113.1"] = "eth0";
    world.interfaces["eth0"] = {true, true, true, true};
    world.clock = 1000;
    world.onHook = [this](const std::string& command) {
      if (command == "down") errorsAtDownHook = readText(settings.of(Family::ipv4).errfile);
    };
  }

  // Runs the loop until its pauses number pauses.
  void runFor(size_t pauses, std::vector<fake::Reply> replies) {
    world.script(std::move(replies));
    loopFromStart(monitor, settings, world, pauses);
  }

  std::string historyLine(size_t index) const {
    std::istringstream lines(readText(settings.historyFile));
    std::string line;
    for (size_t i = 0; i <= index; ++i) std::getline(lines, line);
    return line;
  }

  scratch::Dir home;
  Settings settings;
  fake::World world;
  Monitor monitor;
  std::string errorsAtDownHook;
};

// The gateway is asked after the fallback and before anything of the drop
// is written; its output joins the failed-probe record, the hooks are told
// the cause and the gateway, the down line carries both, and the return
// counts the outage under its cause.
TEST_F(CauseCycleTest, TheDropIsDecidedBeforeItsRecordsAndCountedByCauseAtItsReturn) {
  runFor(2, {{"target silent\n", 1}, {"fallback silent\n", 1}, {"gateway replies\n", 0},
             {"target replies\n", 0}});
  EXPECT_EQ(world.commands,
            (std::vector<std::string>{"ping -i 1.0 -n -c 2 203.0.113.1 2>&1",
                                      "ping -i 1.0 -n -c 2 203.0.113.2 2>&1",
                                      "ping -i 1.0 -n -c 2 192.0.2.1 2>&1",
                                      "ping -i 1.0 -n -c 2 203.0.113.1 2>&1"}));
  EXPECT_EQ(errorsAtDownHook,
            "[IPv4] " + timeText(1000) + "target silent\nfallback silent\ngateway replies\n\n");
  ASSERT_EQ(world.hookContexts.size(), 2u);
  for (const HookContext& context : world.hookContexts) {
    EXPECT_EQ(context.cause, "provider");
    EXPECT_EQ(context.gateway, "192.0.2.1");
  }
  EXPECT_EQ(historyLine(1), "1000\tdown\t4\t203.0.113.1\tyes\tcause=provider\tgateway=192.0.2.1"
                            "\tmono=0");
  EXPECT_THAT(readText(settings.causeFile), HasSubstr("4 provider 1 6\n4 unknown 0 0\n4 counted 1\n"));
  const std::string metrics = readText(settings.metricsFile);
  EXPECT_THAT(metrics, HasSubstr("kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"provider\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"provider\"} 6\n"));
  EXPECT_THAT(metrics, HasSubstr("kelvo_gateway_up{family=\"ipv4\"} 1\n"));
}

// A drop after the interface went down with its routes: the interface the
// routes showed at the start is the one looked at, and nothing is pinged
// beyond the two targets.
TEST_F(CauseCycleTest, ALinkTakenDownIsFoundByTheInterfaceSeenAtTheStart) {
  world.script({{"", 1}, {"", 1}});
  world.onSafePoint = [this](int number) -> std::optional<LoopEnd> {
    if (number == 1) {
      world.routes.clear();
      world.gateways[0] = Gateway();
      world.interfaces["eth0"].up = false;
    }
    if (world.pauses.size() == 1) return fake::scriptedEnd();
    return std::nullopt;
  };
  runFromStart(monitor, settings, world);
  EXPECT_EQ(world.commands.size(), 2u);
  EXPECT_EQ(historyLine(1), "1000\tdown\t4\t203.0.113.1\tyes\tcause=link\tmono=0");
  EXPECT_EQ(world.hookContexts.at(0).gateway, "");
  EXPECT_THAT(readText(settings.metricsFile), Not(HasSubstr("kelvo_gateway_up")));
}

// Counts by cause that cannot be written (a directory in the file's way)
// wait and are written at a later check, with the next return's.
TEST_F(CauseCycleTest, CountsThatCannotBeWrittenAreWrittenLater) {
  ASSERT_EQ(mkdir(settings.causeFile.c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  runFor(2, {{"", 1}, {"", 1}, {"", 1}, {"", 0}});
  ASSERT_EQ(rmdir(settings.causeFile.c_str()), 0);
  EXPECT_TRUE(monitor.of(Family::ipv4).causesPending);
  runFor(4, {{"", 0}});
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(monitor.of(Family::ipv4).causesPending);
  EXPECT_THAT(readText(settings.causeFile), HasSubstr("4 local 1 6\n"));
}

}  // namespace
