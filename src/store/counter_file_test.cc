/*
 * Checks the two-line counter file against real files in a fresh scratch directory. readCounters
 * fills its two arguments from the file, the caller adds to them, and writeCounters replaces the
 * file with the sums. A write that fails leaves its cause in a Failure, which reportFailure then
 * prints.
 */
#include "store/counter_file.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

TEST(ReadCounters, ReadsLikeAtoiAndKeepsWhatIsMissing) {
  struct Case {
    const char* content;  // nullptr: no file
    int drops, seconds;
  } cases[] = {
      {"3\n75\n", 3, 75},         {"  +4x\n-20 s\nextra\n", 4, -20},
      {"abc\n\n", 0, 0},          {"7\n", 7, 99},
      {"7", 7, 99},               {"", 11, 99},
      {nullptr, 11, 99},          {"8\n9", 8, 9},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    const std::string path = dir / "tot";
    if (c.content) writeText(path, c.content);
    // Neither start value stands in any case's file, so a kept value can't pass for a parsed one:
    // "7\n" leaves seconds at 99, while the empty second line of "abc\n\n" sets it to 0.
    int drops = 11;
    int seconds = 99;
    readCounters(path, drops, seconds);
    EXPECT_EQ(drops, c.drops) << (c.content ? c.content : "(no file)");
    EXPECT_EQ(seconds, c.seconds) << (c.content ? c.content : "(no file)");
  }
}

TEST(WriteCounters, DropsAddUpOverRuns) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "0\n0\n");
  int drops = 0, seconds = 0;
  readCounters(path, drops, seconds);
  Failure failure;
  EXPECT_TRUE(writeCounters(path, drops + 1, seconds + 65, &failure));
  EXPECT_EQ(readText(path), "1\n65\n");
  // The second round starts from the file's 1 and 65, so it must write 2 and 75.
  readCounters(path, drops, seconds);
  EXPECT_TRUE(writeCounters(path, drops + 1, seconds + 10, &failure));
  EXPECT_EQ(readText(path), "2\n75\n");

  // A missing IPv6 file is simply created, without a message.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writeCounters(dir / "tot6", 1, 5, &failure));
  EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readText(dir / "tot6"), "1\n5\n");
}

TEST(WriteCounters, ReportsAFailedReplacement) {
  scratch::Dir dir;
  // The parent directory does not exist, so the open fails with ENOENT.
  const std::string path = dir / "missing-dir/tot";
  Failure failure;
  EXPECT_FALSE(writeCounters(path, 1, 2, &failure));
  // What the monitor says of it, on standard output and error.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  reportFailure(failure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not overwrite " + path + "...\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("open(): ") + std::strerror(ENOENT) + "\n");
}

}  // namespace
