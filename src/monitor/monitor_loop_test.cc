/*
 * Checks the up and down steps of stepFamily and the cycle of monitorLoop against scripted shell
 * replies. The fixture swaps the global clock and hook for fakes, runs one step at a time and
 * compares console, counters, log and status file, once for each family. The loop itself has no
 * end, so loopUntil runs it in a child that leaves after a given number of commands.
 */
#include "monitor/monitor_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "monitor/clock.h"
#include "testing/fake_shell.h"
#include "testing/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using scratch::readText;

time_t fakeNow = 0;
time_t readFakeClock() { return fakeNow; }

// Hooks print themselves into the console stream, so that their order among
// the console lines shows; they also note what the failed-probe file and
// the log held at that moment.
std::string hookSawErrors;
std::string hookSawLog;
// recordHook reads through this pointer, so SetUp must set it before a step can run a hook.
const Settings* hookSettings = nullptr;

int recordHook(const char* command) {
  std::cout << "[hook " << command << "]" << std::endl;
  hookSawErrors = readText(hookSettings->errfile);
  hookSawLog = readText(hookSettings->logFile);
  return 0;
}

// What differs between the two families, so that one test body serves both.
struct Family {
  int number;
  const char* target;
  const char* fallback;
  const char* downHook;
  const char* upHook;
  // A pointer to member, because the path is known only once a test's own settings exist.
  std::string Settings::*counterFile;
  const char* downLine;
  const char* upLines;
  const char* downState;
  // The console of the check that finds the connection back, after the
  // sending line: bell, then line and hook in the family's order.
  const char* returnConsole;
};

// The last field differs in order, not just in text: on a return the IPv4 hook runs after the
// console line, the IPv6 hook before it.
const Family kFamilies[] = {
    {4, "127.0.0.1", "localhost", "touch down4", "touch up4", &Settings::totFile,
     "IPv4: Connection down: ", "IPv4: connection up: ", "DOWN",
     "\a \a \a\nGot ICMP reply from 127.0.0.1.. Connection available!\n[hook touch up4]\n"},
    {6, "::1", "::1", "touch down6", "touch up6", &Settings::tot6File,
     "IPv6: Connection down: ", "IPv6: connection up: ", "IPv6: DOWN",
     "\a \a \a\n[hook touch up6]\nGot ICMP reply from ::1.. Connection available!\n"},
};

// GoogleTest finds this by argument lookup when it prints a parameter, so it must stay in the
// namespace of Family.
void PrintTo(const Family& family, std::ostream* out) { *out << "IPv" << family.number; }

class MonitorLoopTest : public ::testing::TestWithParam<Family> {
 protected:
  // Both families get targets and hooks, whichever one the parameter picks. The probe commands
  // come last because they are built from these settings.
  void SetUp() override {
    savedClock = currentTime;
    savedHook = runHook;
    currentTime = readFakeClock;
    runHook = recordHook;
    settings = defaultSettings(home.path, home.path);
    mkdir(settings.stateDir.c_str(), 0700);
    settings.ip = "127.0.0.1";
    settings.fbip = "localhost";
    settings.ip6 = "::1";
    settings.fbip6 = "::1";
    settings.ipv6Enabled = true;
    settings.cmd4dn = "touch down4";
    settings.cmd4up = "touch up4";
    settings.cmd6dn = "touch down6";
    settings.cmd6up = "touch up6";
    hookSettings = &settings;
    commands = buildProbeCommands(settings);
  }
  // The clock and the hook are globals, so without this the fakes would leak into later tests,
  // with hookSettings pointing into a fixture that is gone.
  void TearDown() override {
    currentTime = savedClock;
    runHook = savedHook;
  }

  // One family step with the shell's scripted replies; returns the console.
  std::string step(FamilyState& state, std::vector<fakeshell::Reply> replies) {
    // The scripted shell is in place for this one step only. Each reply is the output and exit
    // status of one command, in the order the step runs them: the target first, then the fallback.
    fakeshell::Installed shell(std::move(replies));
    testing::internal::CaptureStdout();
    stepFamily(GetParam().number, state, settings, commands);
    return testing::internal::GetCapturedStdout();
  }

  std::string sending() const {
    return std::string("Sending ICMP request to ") + GetParam().target + "...\n";
  }
  std::string counterFile() const { return settings.*GetParam().counterFile; }

  scratch::Dir home;
  Settings settings;
  ProbeCommands commands;
  time_t (*savedClock)();
  int (*savedHook)(const char*);
};

// Follows one drop through three steps on the same state: it begins at 1000, goes on at 1030 and
// ends at 1065.
TEST_P(MonitorLoopTest, DropAndReturnAreRecordedOnceInOrder) {
  const Family& f = GetParam();
  scratch::writeText(counterFile(), "3\n120\n");
  FamilyState state;

  // First failed check: the down transition. The failed-probe record is
  // written before the hook runs, the log record after it.
  fakeNow = 1000;
  // Both failing checks print this text; only the first has a hook line after it.
  const std::string failed = sending() + f.target +
                             " isn't responding. Trying fallback ip: " + f.fallback + "\n" +
                             f.fallback + " is not responding. Connection broken.\n";
  EXPECT_EQ(step(state, {{"target said no\n", 2}, {"fallback said no\n", 2}}),
            failed + "[hook " + f.downHook + "]\n");
  EXPECT_THAT(hookSawErrors, HasSubstr("target said no\nfallback said no\n"));
  // The hook runs before writeDownRecord, so it must not find the record yet.
  EXPECT_THAT(hookSawLog, Not(HasSubstr(f.downLine)));
  EXPECT_TRUE(state.down);
  EXPECT_EQ(state.downSince, 1000);
  const std::string downRecord = f.downLine + timeText(1000);
  EXPECT_EQ(readText(settings.logFile), downRecord);
  // rfind from position 0 that gives 0 means the text begins with the string; what follows is left
  // open.
  EXPECT_EQ(readText(settings.statFile).rfind(std::string(f.downState) + "\n" + timeText(1000), 0),
            0u);
  const std::string errorsAfterDrop = readText(settings.errfile);

  // A continuing drop writes nothing, but recreates a log that went away
  // and rereads the counters.
  fakeNow = 1030;
  std::remove(settings.logFile.c_str());
  // Other numbers than at the start, so the later sums show which reading was used.
  scratch::writeText(counterFile(), "5\n200\n");
  EXPECT_EQ(step(state, {{"", 2}, {"", 2}}), failed);
  EXPECT_TRUE(state.down);
  EXPECT_EQ(state.dropCount, 5);
  EXPECT_EQ(readText(settings.logFile), "");
  EXPECT_EQ(readText(settings.errfile), errorsAfterDrop);
  // Puts the record back, so that the return can be seen to append after it.
  scratch::writeText(settings.logFile, downRecord);

  // The target answers again: bell, line and hook, then the records.
  fakeNow = 1065;
  EXPECT_EQ(step(state, {{"", 0}}), sending() + f.returnConsole);
  EXPECT_FALSE(state.down);
  EXPECT_EQ(state.runDrops, 1);
  // The total is now in the counter file, and the copy in the state is cleared.
  EXPECT_EQ(state.downSeconds, 0);
  // The drop lasted 1065 - 1000 = 65 seconds, so the reread 5 and 200 become 6 and 265. The first
  // values, 3 and 120, would have given 4 and 185.
  EXPECT_EQ(readText(counterFile()), "6\n265\n");
  const std::string log = readText(settings.logFile);
  EXPECT_EQ(log.rfind(downRecord + f.upLines + timeText(1065) + "\tDown for: 00:01:05\n", 0), 0u)
      << log;
  // The total of 265 seconds is 4 minutes 25.
  EXPECT_THAT(log, HasSubstr(" Total: 00:04:25\n"));
  // This counts the drops of this run, kept in state.runDrops, not the 6 of the counter file.
  EXPECT_THAT(log, HasSubstr(" 1 times.\n"));
  EXPECT_EQ(readText(settings.statFile).rfind("UP\n" + timeText(1065), 0), 0u);
  EXPECT_EQ(readText(settings.errfile), errorsAfterDrop);
}

// A reply from the fallback is enough to stay up: no hook line appears on the console, and not
// even an empty log is created.
TEST_P(MonitorLoopTest, FallbackAnsweringWhileUpRecordsNothing) {
  const Family& f = GetParam();
  FamilyState state;
  EXPECT_EQ(step(state, {{"", 2}, {"", 0}}),
            sending() + f.target + " isn't responding. Trying fallback ip: " + f.fallback +
                "\nGot reply from " + f.fallback + "\n");
  EXPECT_FALSE(state.down);
  EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{});
}

// Here stepFamily runs the hook itself, before the console line and for both families alike.
// recordReturn must then not run it a second time, and its bell comes last instead of first.
TEST_P(MonitorLoopTest, FallbackAnsweringWhileDownEndsTheDrop) {
  const Family& f = GetParam();
  for (bool nobeep : {false, true}) {
    settings.nobeep = nobeep;
    // Written anew in each pass, since the first one leaves 1 and 10 behind.
    scratch::writeText(counterFile(), "0\n0\n");
    FamilyState state;
    state.down = true;
    state.downSince = 1000;
    fakeNow = 1010;
    EXPECT_EQ(step(state, {{"", 2}, {"", 0}}),
              sending() + f.target + " isn't responding. Trying fallback ip: " + f.fallback +
                  "\n[hook " + f.upHook + "]\n" + f.fallback + " replies. Connection back up!\n" +
                  (nobeep ? "" : "\a \a \a\n"));
    EXPECT_FALSE(state.down);
    EXPECT_EQ(readText(counterFile()), "1\n10\n");
    EXPECT_THAT(readText(settings.logFile), HasSubstr(f.upLines));
  }
}

TEST_P(MonitorLoopTest, SteadyStateTouchesNoFileAndPrintsOneLine) {
  FamilyState state;
  EXPECT_EQ(step(state, {{"64 bytes from somewhere\n", 0}}), sending());
  // An answer from the target means the fallback is not asked.
  EXPECT_EQ(fakeshell::script.commands.size(), 1u);
  EXPECT_EQ(scratch::entries(settings.stateDir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Families, MonitorLoopTest, ::testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) {
                           // The names become part of the test names, so they must be unique and
                           // hold only letters, digits or underscores.
                           return "IPv" + std::to_string(info.param.number);
                         });

// The loop never returns; a child runs it until the shell has been asked
// for the given number of commands, then reports the seconds taken and the
// commands on standard error (the loop's console lines go to standard output).
scratch::Run loopUntil(Settings settings, size_t commandCount,
                       std::vector<fakeshell::Reply> replies) {
  scratch::Dir home;
  return scratch::inChild([&] {
    // The settings are a copy, so these paths replace those of the caller without changing them.
    settings.stateDir = home.path;
    settings.logFile = settings.logFile6 = home / "log";
    settings.errfile = settings.errfile6 = home / "errors";
    settings.statFile = home / "stat";
    settings.totFile = home / "tot";
    settings.tot6File = home / "tot6";
    // A drop in the script would otherwise start a real shell for its hook.
    runHook = [](const char*) { return 0; };
    fakeshell::Installed shell(std::move(replies));
    const auto start = std::chrono::steady_clock::now();
    fakeshell::script.onOpen = [&](size_t count) {
      // The child leaves when one command more than asked for is opened, so the time includes a
      // pause that falls between the last counted command and the next.
      if (count <= commandCount) return;
      std::cerr << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                << "\n";
      for (size_t i = 0; i < commandCount; ++i) std::cerr << fakeshell::script.commands[i] << "\n";
      std::cerr.flush();
      // Leaves from inside the callback, as monitorLoop cannot return; no destructors run in the
      // child.
      _exit(0);
    };
    FamilyState ipv4, ipv6;
    monitorLoop(settings, buildProbeCommands(settings), ipv4, ipv6);
  });
}

Settings loopSettings() {
  // The directories need not exist, because loopUntil sets its own paths for the files.
  Settings settings = defaultSettings("/nonexistent", "/nonexistent");
  settings.ip = "127.0.0.1";
  settings.ip6 = "::1";
  settings.ipv6Enabled = true;
  settings.pint = "0.2";
  return settings;
}

// A family is checked only if it is enabled and the family setting does not name the other one; 0
// names neither. Four commands are two cycles with both families and four cycles with one.
TEST(MonitorLoop, ChecksIpv4ThenIpv6OnlyForMonitoredFamilies) {
  const std::string ping4 = "ping -i 0.2 -n -c 2 127.0.0.1 2>&1\n";
  const std::string ping6 = "ping6 -i 0.2 -n -c 2 ::1\n";
  const struct {
    int family;
    bool ipv4Enabled;
    bool ipv6Enabled;
    std::string expected;
  } cases[] = {
      {0, true, true, ping4 + ping6 + ping4 + ping6},
      {6, true, true, ping6 + ping6 + ping6 + ping6},
      {4, true, true, ping4 + ping4 + ping4 + ping4},
      {0, false, true, ping6 + ping6 + ping6 + ping6},
      {0, true, false, ping4 + ping4 + ping4 + ping4},
  };
  for (const auto& c : cases) {
    Settings settings = loopSettings();
    settings.family = c.family;
    settings.ipv4Enabled = c.ipv4Enabled;
    settings.ipv6Enabled = c.ipv6Enabled;
    // No pause between cycles, so the test does not wait.
    settings.interval = 0;
    const scratch::Run run = loopUntil(settings, 4, {});
    EXPECT_EQ(run.status, 0);
    // The first line of the report is the time taken, which is skipped here.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), c.expected) << "family " << c.family;
  }
}

TEST(MonitorLoop, PausesIntervalWhileUpAndDintervalWhileAnyFamilyIsDown) {
  Settings settings = loopSettings();
  settings.interval = 1;
  settings.dinterval = 0;
  // Both answer: two cycles are one interval apart.
  scratch::Run run = loopUntil(settings, 3, {});
  // stod stops at the end of the first line, the seconds. The fourth command opens in the second
  // cycle, after one pause of 1 second; 0.9 leaves some slack.
  EXPECT_GE(std::stod(run.err), 0.9);
  // IPv6 stays down (no fallback): the pauses are dinterval, for IPv4 too.
  settings.interval = 5;
  // Each cycle uses two replies, IPv4 answering and IPv6 not. The seventh command opens after
  // three pauses, and a single one of interval length would already take 5 seconds.
  run = loopUntil(settings, 6, {{"", 0}, {"", 2}, {"", 0}, {"", 2}, {"", 0}, {"", 2}});
  EXPECT_LT(std::stod(run.err), 4.0);
}

}  // namespace
