// The history lines the monitoring cycle writes beside its records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "monitor/cycle.h"
#include "testing/fake_outside.h"
#include "testing/scratch.h"

namespace {

using scratch::readText;

Settings historySettings(const scratch::Dir& home) {
  Settings settings = defaultSettings(home.path, home.path);
  mkdir(settings.stateDir.c_str(), 0700);
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv4).fallback = "localhost";
  settings.of(Family::ipv6).enabled = false;
  return settings;
}

// A drop found at 10000 that the fallback ends after the hooks' time; the
// up line carries the steady clock's length, not the wall clock's.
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
  testing::internal::CaptureStdout();
  monitorLoop(monitor, settings, buildProbeCommands(settings), world.outside());
  testing::internal::GetCapturedStdout();
  // Pauses 60, 60, 300, 300: the alive line comes before the pause that
  // would leave more than ten minutes since the loop began without one.
  EXPECT_EQ(readText(settings.historyFile),
            "10000\tdown\t4\t127.0.0.1\tyes\n"
            "6520\tup\t4\t120\tlocalhost\n"
            "6820\talive\n");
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
    ASSERT_EQ(line.substr(line.find('\t')), "\talive") << line;
    const long when = std::stol(line);
    EXPECT_LE(when - previous, 600) << history;
    previous = when;
    at = end + 1;
  }
  EXPECT_EQ(lines, 4u);
}

}  // namespace
