#include "monitor/hook_context.h"

#include <gtest/gtest.h>

namespace {

TEST(HookVariables, DownTellsSixAndUpNine) {
  HookContext context;
  context.family = '6';
  context.target = "2001:db8::1";
  context.downSince = 1767159290;
  context.duration = 12;
  context.drops = 3;
  context.downTotal = 125;
  context.cause = "local";
  context.gateway = "fe80::1%em0";
  EXPECT_EQ(hookVariables(context),
            (std::vector<std::string>{"KELVO_FAMILY=6", "KELVO_EVENT=down",
                                      "KELVO_TARGET=2001:db8::1", "KELVO_DOWN_SINCE=1767159290",
                                      "KELVO_CAUSE=local", "KELVO_GATEWAY=fe80::1%em0"}));
  context.up = true;
  EXPECT_EQ(hookVariables(context),
            (std::vector<std::string>{"KELVO_FAMILY=6", "KELVO_EVENT=up",
                                      "KELVO_TARGET=2001:db8::1", "KELVO_DOWN_SINCE=1767159290",
                                      "KELVO_DURATION=12", "KELVO_DROPS=3",
                                      "KELVO_DOWN_TOTAL=125", "KELVO_CAUSE=local",
                                      "KELVO_GATEWAY=fe80::1%em0"}));
}

// Once a window of line quality has ended, both hooks are told its loss
// and, when it had replies, their median round trip.
TEST(HookVariables, TheLastWindowsLossAndMedianRoundTrip) {
  HookContext context;
  context.downSince = 5;
  const struct {
    long long sent, received;
    bool replied;
    double medianMs;
    std::vector<std::string> told;
  } cases[] = {
      {60, 40, true, 12.3456, {"KELVO_LOSS=33.334", "KELVO_RTT_MEDIAN=12.346"}},
      {60, 60, true, 0.04, {"KELVO_LOSS=0.000", "KELVO_RTT_MEDIAN=0.040"}},
      {1000000, 999999, true, 9, {"KELVO_LOSS=0.001", "KELVO_RTT_MEDIAN=9.000"}},
      {60, 0, false, 0, {"KELVO_LOSS=100.000"}},
  };
  for (const auto& c : cases) {
    context.windowEnded = true;
    context.windowSent = c.sent;
    context.windowReceived = c.received;
    context.windowReplied = c.replied;
    context.windowMedianMs = c.medianMs;
    const std::vector<std::string> variables = hookVariables(context);
    // After the four of a drop and its cause and gateway.
    ASSERT_EQ(variables.size(), 6 + c.told.size());
    EXPECT_EQ(std::vector<std::string>(variables.begin() + 6, variables.end()), c.told);
  }
}

// An inherited variable of the same name would stand beside the hook's own
// (which of the two a program sees is up to it); a down hook must not see
// a KELVO_DURATION from its parent either. Names that only begin alike stay.
TEST(HookEnvironment, ReplacesInheritedVariablesOfTheSameName) {
  const char* inherited[] = {"PATH=/bin",         "KELVO_FAMILY=9", "KELVO_DURATION=77",
                             "KELVO_DROPSY=kept", "KELVO_TARGET",   "KELVO_GATEWAY=x",
                             "HOME=/h",           "KELVO_LOSS=50",  nullptr};
  HookContext context;
  context.target = "192.0.2.1";
  context.downSince = 5;
  EXPECT_EQ(hookEnvironment(inherited, context),
            (std::vector<std::string>{"PATH=/bin", "KELVO_DROPSY=kept", "KELVO_TARGET", "HOME=/h",
                                      "KELVO_FAMILY=4", "KELVO_EVENT=down",
                                      "KELVO_TARGET=192.0.2.1", "KELVO_DOWN_SINCE=5",
                                      "KELVO_CAUSE=unknown", "KELVO_GATEWAY="}));
}

}  // namespace
