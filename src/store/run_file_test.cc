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
  ASSERT_TRUE(writeRunRecord(path, record));
  EXPECT_EQ(scratch::readText(path), "down\n1767159267\n1767159290\n12\n");
  RunRecord back;
  ASSERT_TRUE(readRunRecord(path, &back));
  EXPECT_TRUE(back.down);
  EXPECT_EQ(back.started, record.started);
  EXPECT_EQ(back.downSince, record.downSince);
  EXPECT_EQ(back.downSeconds, 12);
}

TEST(RunFile, RefusesWhatIsNotARunFile) {
  scratch::Dir dir;
  const std::string path = dir / "run";
  RunRecord record;
  EXPECT_FALSE(readRunRecord(path, &record));  // missing
  for (const char* content : {"", "UP\n1\n0\n0\n", "up\n1\n0\n", "up\n1x\n0\n0\n",
                              "up\n1\n\n0\n", "up\n1\n0\n-1\n", "up\n1\n0\n4294967296\n"}) {
    scratch::writeText(path, content);
    EXPECT_FALSE(readRunRecord(path, &record)) << content;
  }
}

}  // namespace
