#include "base/share.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(FlooredShare, CutsTowardsZeroAndNeverOverflows) {
  const long long most = std::numeric_limits<long long>::max();
  const struct {
    long long part, whole, scale, share;
  } cases[] = {
      {1, 3, 1000, 333},
      {999999, 1000000, 100000, 99999},
      {0, 10, 100, 0},
      {10, 10, 100, 100},
      {-5, 10, 100, 0},     // a part below nothing is nothing
      {20, 10, 100, 100},   // and above the whole all of it
      {5, 0, 100, 100},     // nothing to share: all
      {most / 2, most, 100000, 49999},
      {most - 1, most, 100000, 99999},  // short of the whole: never all
      {999999999999999999, 1000000000000000000, 10000, 9999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flooredShare(c.part, c.whole, c.scale), c.share) << c.part << "/" << c.whole;
}

TEST(CeiledShare, RoundsUpSoThatAnyLossShows) {
  const long long most = std::numeric_limits<long long>::max();
  const struct {
    long long part, whole, scale, share;
  } cases[] = {
      {1, 3, 1000, 334},
      {1, 1000000000, 100000, 1},  // one packet in a billion: not nothing
      {0, 10, 100, 0},
      {10, 10, 100, 100},
      {20, 10, 100, 100},
      {5, 0, 100, 0},  // nothing sent: nothing lost
      {1, most, 100000, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ceiledShare(c.part, c.whole, c.scale), c.share) << c.part << "/" << c.whole;
}

}  // namespace
