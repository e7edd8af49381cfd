// The rig's line as real ping sees it, read the way the monitor reads its
// probes: the loss the target's kernel made and the round trip the wire
// added come out of the probes' output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "line_rig.h"
#include "monitor/outside.h"
#include "monitor/ping_output.h"
#include "monitor/quality_window.h"
#include "store/history.h"

namespace {

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Probing {
  Probing(Family family, int digit, const std::string& command)
      : family(family), digit(digit), command(command) {}
  Family family;
  int digit;
  std::string command;  // as the monitor's probe has it, error output for IPv4 only
  std::unique_ptr<QualityWindow> window = std::make_unique<QualityWindow>();
  std::string failure;
};

TEST(LineRig, RealPingSeesTheLossAndTheDelayThatWereMade) {
  KELVO_REQUIRE_LINE_RIG();
  const int roundTrip = 60;
  const int dropEvery = 3;
  e2e::LineRig rig({roundTrip, dropEvery});
  ASSERT_EQ(rig.problem(), "");

  // Twelve probes of two requests each: a multiple of three, so the drops
  // of every third request are exactly a third.
  const int probes = 12;
  Probing probing[] = {
      {Family::ipv4, 4, std::string("ping -i 0.2 -W 1 -n -c 2 ") + e2e::LineRig::kTarget4 +
                            " 2>&1"},
      {Family::ipv6, 6, std::string("ping6 -i 0.2 -W 1 -n -c 2 ") + e2e::LineRig::kTarget6},
  };
  const double start = steadyNow();
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    Probing& p = probing[i];
    openQualityWindow(p.window.get(), start);
    threads[i] = std::thread([&rig, &p] {
      for (int probe = 0; probe < probes; ++probe) {
        std::string text;
        const int status = rig.runInClient(p.command, &text);
        if (status != 0 && status != 1) p.failure = p.command + ": " + text;
        ProbeOutput output;
        appendOutput(output, text.data(), text.size());
        addPingReading(p.window.get(), readPingOutput(output.text, output.length));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (Probing& p : probing) {
    SCOPED_TRACE(p.digit);
    EXPECT_EQ(p.failure, "");
    HistoryEvent record;
    record.kind = HistoryKind::quality;
    record.time = time(nullptr);
    record.family = p.family;
    ASSERT_TRUE(closeQualityWindow(p.window.get(), steadyNow(), &record.quality));
    const QualityFigures& f = record.quality;
    const long long requests = rig.requests(p.digit);
    const long long dropped = rig.dropped(p.digit);
    EXPECT_EQ(f.sent, 2 * probes);
    EXPECT_EQ(requests, f.sent);
    ASSERT_GT(requests, 0);
    const double made = static_cast<double>(dropped) / static_cast<double>(requests);
    EXPECT_NEAR(lostShare(f), made, 0.02);
    EXPECT_NEAR(lostShare(f), 1.0 / dropEvery, 0.02);
    ASSERT_TRUE(f.replied);
    EXPECT_NEAR(f.medianMs, roundTrip, roundTrip * 0.10);

    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "IPv%d: %lld sent, %lld received, %.1f%% lost (the kernel dropped %lld of %lld), "
                  "round trip min/median/p95/max %.3f/%.3f/%.3f/%.3f ms for %d ms added",
                  p.digit, f.sent, f.received, 100 * lostShare(f), dropped, requests, f.minMs,
                  f.medianMs, f.p95Ms, f.maxMs, roundTrip);
    std::cout << figures << "\n" << historyLine(record);
  }
}

}  // namespace
