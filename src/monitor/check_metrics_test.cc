/*
 * Checks the text of the metrics file after checks driven through monitorLoop or after direct
 * calls of publishCheck. metricsSettings points everything at a scratch home, the fake world
 * supplies probe results and time, runCycles copies the file after each cycle, and ipv4Samples
 * turns a copy into a map for the assertions. A script lists the probe results in the order the
 * loop asks for them, so a check whose target fails uses two entries, the target's and then the
 * fallback's.
 */
#include "monitor/check_metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/cycle.h"
#include "testing/fake_outside.h"
#include "testing/scratch.h"

namespace {

// The IPv4 samples of a metrics file, by metric name.
std::map<std::string, std::string> ipv4Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The closing brace and the space belong to the match, so samples with further labels are left
    // out. The text is 16 characters long, which is why the value starts at label + 16.
    const size_t label = line.find("{family=\"ipv4\"} ");
    if (label != std::string::npos)
      samples[line.substr(0, label)] = line.substr(label + 16);
  }
  return samples;
}

Settings metricsSettings(const scratch::Dir& home) {
  Settings settings = defaultSettings(home.path, home.path);
  mkdir(settings.stateDir.c_str(), 0700);
  settings.of(Family::ipv4).target = "127.0.0.1";
  settings.of(Family::ipv4).fallback = "localhost";
  settings.pint = "0.2";
  // The two pauses differ, so the expected timestamps show which one was taken: 7 seconds while a
  // family is down, 5 otherwise.
  settings.interval = 5;
  settings.dinterval = 7;
  settings.metricsFile = home.path + "/kelvo.prom";
  return settings;
}

// Runs the loop for the given number of cycles; returns the console.
std::string runCycles(const Settings& settings, fake::World& world, const Outside& outside,
                      size_t cycles, std::vector<std::string>* files = nullptr) {
  // The loop reaches a safe point twice between two checks, after the pause and again before the
  // next round; comparing the sizes takes a copy at the first one only. With 3 cycles the loop
  // ends at the safe point after the third pause, once the third copy is taken.
  world.onSafePoint = [&](int) -> std::optional<LoopEnd> {
    // The safe point after a pause follows the check before it.
    if (files && world.pauses.size() > files->size())
      files->push_back(scratch::readText(settings.metricsFile));
    if (world.pauses.size() >= cycles) return fake::scriptedEnd();
    return std::nullopt;
  };
  Monitor monitor;
  testing::internal::CaptureStdout();
  monitorLoop(monitor, settings, buildProbeCommands(settings), outside);
  return testing::internal::GetCapturedStdout();
}

// A drop found in the first cycle, still there in the second and over in
// the third: the file follows each check, and probe times leave out the
// hooks.
TEST(CheckMetrics, FollowEveryCheckThroughADrop) {
  scratch::Dir home;
  const Settings settings = metricsSettings(home);
  fake::World world;
  world.clock = 1000;
  world.onHook = [&](const std::string&) { world.clock += 30; };
  // Each probe takes two seconds.
  world.script({fake::lasting(2, "", 2), fake::lasting(2, "", 2), fake::lasting(2, "", 2),
                fake::lasting(2, "", 2), fake::lasting(2, "", 0)});
  std::vector<std::string> files;
  runCycles(settings, world, world.outside(), 3, &files);
  ASSERT_EQ(files.size(), 3u);

  // The first check ends at 1000 + 2 + 2 for its probes + 30 for the down hook = 1034. The total
  // stays 0 because a drop is counted when the connection returns.
  const auto first = ipv4Samples(files[0]);
  const auto second = ipv4Samples(files[1]);
  const auto third = ipv4Samples(files[2]);
  EXPECT_EQ(first.at("kelvo_up"), "0") << files[0];
  EXPECT_EQ(first.at("kelvo_outages_total"), "0");
  EXPECT_EQ(first.at("kelvo_probe_duration_seconds"), "4.000");
  EXPECT_EQ(first.at("kelvo_last_check_timestamp_seconds"), "1034");

  // The outage grows by the time between the two checks.
  EXPECT_EQ(second.at("kelvo_up"), "0") << files[1];
  // After 1034 come the pause of 7 and two probes of 2 seconds, so the second check ends at 1045,
  // 11 seconds later; no hook runs while the line stays down.
  EXPECT_EQ(std::stod(second.at("kelvo_current_outage_seconds")) -
                std::stod(first.at("kelvo_current_outage_seconds")),
            11);
  EXPECT_EQ(second.at("kelvo_last_check_timestamp_seconds"), "1045");

  // The target answers at once, so one probe runs: 1045 + 7 for the pause + 2 + 30 for the up hook
  // = 1084.
  EXPECT_EQ(third.at("kelvo_up"), "1") << files[2];
  EXPECT_EQ(third.at("kelvo_current_outage_seconds"), "0.000");
  EXPECT_EQ(third.at("kelvo_outages_total"), "1");
  // The seconds are compared with what the loop wrote to the counter file, since the state's own
  // sum is cleared by then and only the file holds the total.
  std::istringstream counters(scratch::readText(settings.of(Family::ipv4).counterFile));
  std::string drops, seconds;
  counters >> drops >> seconds;
  EXPECT_EQ(drops, "1");
  EXPECT_EQ(third.at("kelvo_down_seconds_total"), seconds);
  EXPECT_EQ(third.at("kelvo_probe_duration_seconds"), "2.000");
  EXPECT_EQ(third.at("kelvo_last_check_timestamp_seconds"), "1084");
  // An exact list, so a temporary file left behind by replacing the metrics file would fail the
  // test.
  EXPECT_EQ(scratch::entries(home.path), (std::vector<std::string>{".kelvo", "kelvo.prom"}));
}

// A target silent while its fallback answers is no outage, but counted.
TEST(CheckMetrics, CountTheSilentTargetsOfTheRun) {
  scratch::Dir home;
  const Settings settings = metricsSettings(home);
  fake::World world;
  // By cycle: silent target with an answering fallback, answering target, silent target again. The
  // good check in the middle leaves the count at 1, as it is a total for the run and not the state
  // of the last check.
  world.script({{"", 2}, {"", 0}, {"", 0}, {"", 2}, {"", 0}});
  std::vector<std::string> files;
  runCycles(settings, world, world.outside(), 3, &files);
  ASSERT_EQ(files.size(), 3u);
  const char* const expected[] = {"1", "1", "2"};
  for (size_t i = 0; i < files.size(); ++i) {
    const auto samples = ipv4Samples(files[i]);
    EXPECT_EQ(samples.at("kelvo_target_silent_total"), expected[i]) << files[i];
    EXPECT_EQ(samples.at("kelvo_up"), "1");
    EXPECT_EQ(samples.at("kelvo_outages_total"), "0");
  }
}

// Totals that could not be written to the counter file are ahead of it and
// the ones shown; an edit of the file is shown at the next check.
TEST(CheckMetrics, ShowTheCounterFileUnlessItIsBehind) {
  scratch::Dir home;
  const Settings settings = metricsSettings(home);
  scratch::writeText(settings.of(Family::ipv4).counterFile, "5\n300\n");
  fake::World world;
  runCycles(settings, world, world.outside(), 1);
  auto samples = ipv4Samples(scratch::readText(settings.metricsFile));
  EXPECT_EQ(samples.at("kelvo_outages_total"), "5");
  EXPECT_EQ(samples.at("kelvo_down_seconds_total"), "300");

  // Publishing directly bypasses checkRound, which would first write the pending totals to the
  // counter file. That file still holds 5 and 300, so 6 and 310 can only come from the state.
  Monitor monitor;
  FamilyState& ipv4 = monitor.of(Family::ipv4);
  ipv4.dropCount = 6;
  ipv4.downSeconds = 310;
  ipv4.countersPending = true;
  CheckMetrics metrics;
  publishCheck(Family::ipv4, monitor.families, settings, world.outside(), metrics);
  samples = ipv4Samples(scratch::readText(settings.metricsFile));
  EXPECT_EQ(samples.at("kelvo_outages_total"), "6");
  EXPECT_EQ(samples.at("kelvo_down_seconds_total"), "310");
}

TEST(CheckMetrics, AFailingFileIsSaidOnceAndNothingIsWrittenWithoutAName) {
  scratch::Dir home;
  Settings settings = metricsSettings(home);
  // The directory none does not exist, so the write fails at each of the three checks.
  settings.metricsFile = home.path + "/none/kelvo.prom";
  fake::World world;
  const std::string console = runCycles(settings, world, world.outside(), 3);
  const std::string said = "Could not replace the metrics file " + settings.metricsFile +
                           ": open(): No such file or directory\n";
  // Equal positions mean one occurrence or none at all; the next line rules out none.
  EXPECT_EQ(console.find(said), console.rfind(said)) << console;
  EXPECT_NE(console.find(said), std::string::npos) << console;

  settings.metricsFile.clear();
  fake::World quiet;
  runCycles(settings, quiet, quiet.outside(), 2);
  EXPECT_EQ(scratch::entries(home.path), std::vector<std::string>{".kelvo"});
}

// A family appears once it has been checked; one not monitored never.
TEST(CheckMetrics, OnlyCheckedFamiliesAppear) {
  scratch::Dir home;
  Settings settings = metricsSettings(home);
  settings.of(Family::ipv6).target = "::1";
  settings.of(Family::ipv6).enabled = true;
  Monitor monitor;
  CheckMetrics metrics;
  fake::World world;
  // No probe has run: a fresh state is not down, so the family is published as up.
  publishCheck(Family::ipv4, monitor.families, settings, world.outside(), metrics);
  std::string text = scratch::readText(settings.metricsFile);
  EXPECT_NE(text.find("kelvo_up{family=\"ipv4\"} 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("family=\"ipv6\""), std::string::npos) << text;
  publishCheck(Family::ipv6, monitor.families, settings, world.outside(), metrics);
  text = scratch::readText(settings.metricsFile);
  EXPECT_NE(text.find("kelvo_up{family=\"ipv6\"} 1\n"), std::string::npos) << text;

  // IPv4 is still marked as checked in metrics, so only the test of what is monitored can keep it
  // out now.
  settings.family = FamilyChoice::ipv6;
  publishCheck(Family::ipv6, monitor.families, settings, world.outside(), metrics);
  text = scratch::readText(settings.metricsFile);
  EXPECT_EQ(text.find("family=\"ipv4\""), std::string::npos) << text;
}

}  // namespace
