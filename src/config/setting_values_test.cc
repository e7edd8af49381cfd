/*
 * Runs tables of texts through readGatewaySetting and readSlaPercent, checking first whether each
 * text is taken and then, only for those taken, the value read.
 */
#include "config/setting_values.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadGatewaySetting, TakesAutoNoneOrAnAddressOfTheFamily) {
  const struct {
    const char* text;
    Family family;
    bool taken;
    GatewaySetting::Kind kind;
  } cases[] = {
      {"auto", Family::ipv4, true, GatewaySetting::Kind::automatic},
      {"none", Family::ipv6, true, GatewaySetting::Kind::none},
      {"192.0.2.1", Family::ipv4, true, GatewaySetting::Kind::address},
      {"fe80::1", Family::ipv6, true, GatewaySetting::Kind::address},
      // A zone is kept and not looked up: the interface may come later.
      {"fe80::1%kelvo-none0", Family::ipv6, true, GatewaySetting::Kind::address},
      {"fe80::1%", Family::ipv6, false, GatewaySetting::Kind::automatic},
      {"192.0.2.1%eth0", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"192.0.2.1", Family::ipv6, false, GatewaySetting::Kind::automatic},
      {"::1", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"router.example", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"localhost", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"AUTO", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"auto ", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"192.0.2.1 ", Family::ipv4, false, GatewaySetting::Kind::automatic},
      {"", Family::ipv4, false, GatewaySetting::Kind::automatic},
  };
  for (const auto& c : cases) {
    GatewaySetting setting;
    EXPECT_EQ(readGatewaySetting(c.text, c.family, &setting), c.taken) << c.text;
    // In refused rows the kind column is only a filler.
    if (!c.taken) continue;
    EXPECT_EQ(setting.kind, c.kind) << c.text;
    if (c.kind == GatewaySetting::Kind::address) {
      EXPECT_EQ(setting.address, c.text);
    }
  }
}

// "95." and ".5" show that digits on one side of the point are enough. "1e2", "inf", "nan" and "
// 99" are forms strtod itself would accept; the character check refuses them first.
TEST(ReadSlaPercent, TakesAPercentageAboveZeroAndAtMostAHundred) {
  const struct {
    const char* text;
    bool taken;
    double percent;
  } cases[] = {
      {"99.9", true, 99.9},   {"100", true, 100},     {"99.999", true, 99.999},
      {"0.5", true, 0.5},     {"95.", true, 95},      {".5", true, 0.5},
      {"0", false, 0},        {"100.001", false, 0},  {"-99", false, 0},
      {"99,9", false, 0},     {"99.9%", false, 0},    {"1e2", false, 0},
      {"", false, 0},         {".", false, 0},        {"9.9.9", false, 0},
      {" 99", false, 0},      {"inf", false, 0},      {"nan", false, 0},
  };
  for (const auto& c : cases) {
    // Starts outside the accepted range, so a taken row whose value was never written would fail
    // the comparison.
    double percent = -1;
    EXPECT_EQ(readSlaPercent(c.text, &percent), c.taken) << c.text;
    if (c.taken) {
      EXPECT_DOUBLE_EQ(percent, c.percent) << c.text;
    }
  }
}

}  // namespace
