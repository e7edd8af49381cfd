/*
 * Writes, marks and reads run files on disk, each test in a scratch directory of its own. The
 * file's exact text is compared as well as the values read back, because rewriting the last line
 * in place depends on that layout.
 */
#include "store/run_file.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

TEST(RunFile, WrittenAndReadBack) {
  scratch::Dir dir;
  const std::string path = dir / "run";
  RunRecord record;
  record.down = true;
  record.started = 1767159267;
  record.downSince = 1767159290;
  record.downSeconds = 12;
  record.startedSteady = 5000.25;
  record.downSinceSteady = 5023.5;
  record.staleAfter = 74.4;
  record.lastCheck = 5030.125;
  ASSERT_TRUE(writeRunRecord(path, record));
  // The last line is padded with zeros to 20 characters: 16 digits, the point and three decimals.
  // The other steady values take only the width they need.
  EXPECT_EQ(scratch::readText(path), "down\n1767159267\n1767159290\n12\n5000.250\n5023.500\n"
                                     "74.400\n0000000000005030.125\n");
  RunRecord back;
  ASSERT_TRUE(readRunRecord(path, &back));
  EXPECT_TRUE(back.down);
  EXPECT_EQ(back.started, record.started);
  EXPECT_EQ(back.downSince, record.downSince);
  EXPECT_EQ(back.downSeconds, 12);
  EXPECT_TRUE(back.steady);
  EXPECT_DOUBLE_EQ(back.startedSteady, 5000.25);
  EXPECT_DOUBLE_EQ(back.downSinceSteady, 5023.5);
  EXPECT_DOUBLE_EQ(back.staleAfter, 74.4);
  EXPECT_DOUBLE_EQ(back.lastCheck, 5030.125);
}

// After each check only the last line changes, in place and at its width.
TEST(RunFile, TheLastCheckIsRewrittenInPlace) {
  scratch::Dir dir;
  const std::string path = dir / "run";
  // Must come before writeRunRecord: it shows that marking a missing file fails and does not
  // create one.
  EXPECT_FALSE(markRunChecked(path, 1));
  EXPECT_FALSE(scratch::exists(path));
  RunRecord record;
  record.startedSteady = record.lastCheck = 100;
  ASSERT_TRUE(writeRunRecord(path, record));
  ASSERT_TRUE(markRunChecked(path, 123456.5));
  EXPECT_EQ(scratch::readText(path), "up\n0\n0\n0\n100.000\n0.000\n0.000\n0000000000123456.500\n");
  RunRecord back;
  ASSERT_TRUE(readRunRecord(path, &back));
  EXPECT_DOUBLE_EQ(back.lastCheck, 123456.5);
}

// The four lines an earlier version wrote are read without steady values.
TEST(RunFile, AFileOfFourLinesHasNoSteadyValues) {
  scratch::Dir dir;
  const std::string path = dir / "run";
  scratch::writeText(path, "up\n1767159267\n0\n3\n");
  RunRecord back;
  ASSERT_TRUE(readRunRecord(path, &back));
  // The reader finds the end of the file after the fourth line and leaves steady false. The steady
  // lines come all four or not at all; the next test refuses a file with just one.
  EXPECT_FALSE(back.steady);
  EXPECT_EQ(back.downSeconds, 3);
}

TEST(RunFile, RefusesWhatIsNotARunFile) {
  scratch::Dir dir;
  const std::string path = dir / "run";
  RunRecord record;
  EXPECT_FALSE(readRunRecord(path, &record));  // missing
  // Some of these parse as numbers and fail only on range: 4294967296 is above the 0x7fffffff
  // allowed for an int, the lowest long long is a negative time, and 1e300 is finite but not below
  // 1e12. strtod accepts nan, so the isfinite test has to stop it.
  for (const char* content :
       {"", "UP\n1\n0\n0\n", "up\n1\n0\n", "up\n1x\n0\n0\n", "up\n1\n\n0\n", "up\n1\n0\n-1\n",
        "up\n1\n0\n4294967296\n", "up\n-9223372036854775808\n0\n0\n", "up\n1\n0\n0\n1\n",
        "up\n1\n0\n0\n1\n0\n10\nnan\n", "up\n1\n0\n0\n1\n0\n-10\n5\n",
        "up\n1\n0\n0\n1e300\n0\n10\n5\n", "up\n1\n0\n0\n1\n0\n10\n5\nmore\n"}) {
    scratch::writeText(path, content);
    EXPECT_FALSE(readRunRecord(path, &record)) << content;
  }
}

}  // namespace
