#include "store/cause_counter_file.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

// Every family and cause is written, 0 included; what an edit spoilt is
// read as 0 and the rest as it stands.
TEST(CauseCounters, ReadBackWhatIsWrittenAndZeroForWhatIsNoLine) {
  scratch::Dir dir;
  const std::string path = dir / "causes";
  EXPECT_EQ(readCauseCounters(path).families[0].outages[indexOf(Cause::link)], 0);
  CauseTotals added;
  added.outages[indexOf(Cause::dns)] = 2;
  added.seconds[indexOf(Cause::dns)] = 70;
  Failure failure;
  ASSERT_TRUE(addCauseCounts(path, Family::ipv6, added, 9, &failure)) << failure.text;
  EXPECT_EQ(readText(path),
            "4 link 0 0\n4 local 0 0\n4 dns 0 0\n4 provider 0 0\n4 unknown 0 0\n"
            "6 link 0 0\n6 local 0 0\n6 dns 2 70\n6 provider 0 0\n6 unknown 0 0\n6 counted 9\n");
  writeText(path,
            "4 provider 3 95\n4 local x 5\n4 link 1 2 3\n5 dns 1 1\n6 wifi 1 1\n6 counted 4\n"
            "4 unknown -2 -60\n4 dns 99999999999999999999 1\n");
  const CauseCounters read = readCauseCounters(path);
  EXPECT_EQ(read.families[0].outages[indexOf(Cause::provider)], 3);
  EXPECT_EQ(read.families[0].seconds[indexOf(Cause::provider)], 95);
  EXPECT_EQ(read.families[0].outages[indexOf(Cause::unknown)], -2);
  for (const Cause cause : {Cause::local, Cause::link, Cause::dns})
    EXPECT_EQ(read.families[0].outages[indexOf(cause)], 0) << causeName(cause);
  EXPECT_FALSE(read.counted[0]);
  EXPECT_TRUE(read.counted[1]);
  EXPECT_EQ(read.countedDrops[1], 4);
}

// An addition reads the file first, so that a reset or an edit in between
// counts, and leaves the other family's lines as they were.
TEST(CauseCounters, AddToWhatTheFileHoldsNow) {
  scratch::Dir dir;
  const std::string path = dir / "causes";
  writeText(path, "4 provider 3 95\n6 link 1 4\n6 counted 1\n");
  CauseTotals one;
  one.outages[indexOf(Cause::provider)] = 1;
  one.seconds[indexOf(Cause::provider)] = 5;
  Failure failure;
  ASSERT_TRUE(addCauseCounts(path, Family::ipv4, one, 4, &failure));
  const CauseCounters read = readCauseCounters(path);
  EXPECT_EQ(read.families[0].outages[indexOf(Cause::provider)], 4);
  EXPECT_EQ(read.families[0].seconds[indexOf(Cause::provider)], 100);
  EXPECT_EQ(read.countedDrops[0], 4);
  EXPECT_EQ(read.families[1].seconds[indexOf(Cause::link)], 4);
  EXPECT_EQ(read.countedDrops[1], 1);
  // A file that cannot be replaced stays as it was.
  const std::string missing = dir.path + "/none/causes";
  EXPECT_FALSE(addCauseCounts(missing, Family::ipv4, one, 5, &failure));
  EXPECT_EQ(failure.text, "Could not overwrite " + missing + "...\n");
}

}  // namespace
