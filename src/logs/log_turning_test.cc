/*
 * Turns real files in a scratch directory and checks where the old records went and what the new
 * log holds. The fixture replaces the global clock with a fixed time, so the turn mark can be
 * compared exactly. Failures end the process, so those calls run inside EXPECT_EXIT, in a child
 * whose changes to files remain visible here.
 */
#include "logs/log_turning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "monitor/clock.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

const time_t kTurnTime = 1700000000;

// No newline is put between the time and the second separator: timeText has to end with its own.
std::string turnMark() {
  return "\n---------------------\nKELVO logfile turned at: " + timeText(kTurnTime) +
         "---------------------\n\n";
}

class LogTurningTest : public testing::Test {
 protected:
  void SetUp() override {
    savedClock_ = currentTime;
    currentTime = [] { return kTurnTime; };
  }
  // The clock is a global pointer shared by the whole test program, so it must be put back for
  // later tests.
  void TearDown() override { currentTime = savedClock_; }
  scratch::Dir dir_;
  // Initialised from dir_, so it must stay declared after it.
  const std::string log_ = dir_ / "log";
  time_t (*savedClock_)() = nullptr;
};

TEST_F(LogTurningTest, MovesTheLogToTheLowestFreeNumber) {
  struct Case {
    std::vector<int> taken;
    int expected;
  };
  // With 0, 1 and 3 taken the gap at 2 is filled, and with 1 and 2 taken the free 0 wins.
  const Case cases[] = {{{}, 0}, {{0, 1, 3}, 2}, {{1, 2}, 0}};
  int caseNumber = 0;
  for (const Case& c : cases) {
    const std::string dir = dir_ / std::to_string(caseNumber++);
    mkdir(dir.c_str(), 0700);
    const std::string log = dir + "/log";
    writeText(log, "old records\n");
    // Each file holds its own number, so an overwritten or swapped one is noticed below.
    for (int n : c.taken) writeText(log + "." + std::to_string(n), "turned " + std::to_string(n));
    turnLogFile(log);
    const std::string chosen = log + "." + std::to_string(c.expected);
    EXPECT_EQ(readText(chosen), "old records\n") << chosen;
    EXPECT_EQ(readText(log), turnMark()) << chosen;
    for (int n : c.taken)
      EXPECT_EQ(readText(log + "." + std::to_string(n)), "turned " + std::to_string(n));
  }
}

// Names that only look like turned logs take no number; an entry that
// stat cannot follow leaves its number free.
TEST_F(LogTurningTest, TakesOnlyTheNamesTurningMakes) {
  writeText(log_, "old records\n");
  writeText(log_ + ".00", "");
  writeText(log_ + ".1x", "");
  writeText(log_ + ".2", "");
  // A dangling link: stat fails on it, so 0 counts as free. The rename then replaces the link
  // itself, and its target is never created.
  ASSERT_EQ(symlink("missing", (log_ + ".0").c_str()), 0);
  writeText(dir_ / "other.1", "");
  turnLogFile(log_);
  EXPECT_EQ(readText(log_ + ".0"), "old records\n");
  EXPECT_FALSE(exists(dir_ / "missing"));

  // Number 0 is now a real file, and neither .1x nor other.1 occupies 1, so 1 is next.
  writeText(log_, "newer records\n");
  turnLogFile(log_);
  EXPECT_EQ(readText(log_ + ".1"), "newer records\n");
}

TEST_F(LogTurningTest, UsesNumber1000LastThenRefuses) {
  writeText(log_, "old records\n");
  // Takes 0 to 999, leaving 1000 as the only free number.
  for (int n = 0; n < 1000; ++n) writeText(log_ + "." + std::to_string(n), "");
  turnLogFile(log_);
  EXPECT_EQ(readText(log_ + ".1000"), "old records\n");

  // The empty pattern matches any error output; the refusal itself goes to standard output.
  EXPECT_EXIT(turnLogFile(log_), testing::ExitedWithCode(1), "");
  EXPECT_EQ(readText(log_), turnMark());
  EXPECT_FALSE(exists(log_ + ".1001"));
}

TEST_F(LogTurningTest, MissingLogIsReportedAndNoLogIsCreated) {
  // The pattern sees only standard error, where perror writes. The process exits before the new
  // log would be started.
  EXPECT_EXIT(turnLogFile(log_), testing::ExitedWithCode(1),
              "^rename\\(\\): No such file or directory\n$");
  EXPECT_FALSE(exists(log_));
  EXPECT_FALSE(exists(log_ + ".0"));
}

// A path of exactly the given length inside dir, its directories created.
std::string pathOfLength(const std::string& dir, size_t length) {
  std::string path = dir;
  // Each round adds 151 bytes and leaves at least 50, so the file name stays short enough to take
  // a suffix. The length must exceed that of dir, as the subtraction is unsigned.
  while (length - path.size() > 200) {
    path += "/" + std::string(150, 'd');
    mkdir(path.c_str(), 0700);
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_F(LogTurningTest, TurnedNameMustFitWithItsTerminatorIn1024Bytes) {
  // 1021 bytes + ".0" is the longest name that still fits.
  const std::string fits = pathOfLength(dir_.path, 1021);
  writeText(fits, "old records\n");
  turnLogFile(fits);
  EXPECT_EQ(readText(fits + ".0"), "old records\n");

  // 1022 bytes, two for .0 and the terminator make 1025, one too many.
  const std::string tooLong = pathOfLength(dir_.path, 1022);
  writeText(tooLong, "old records\n");
  // Proves that the system accepts this path, so the exit below is due to the turned name.
  ASSERT_EQ(readText(tooLong), "old records\n");
  EXPECT_EXIT(turnLogFile(tooLong), testing::ExitedWithCode(1), "");
  EXPECT_EQ(readText(tooLong), "old records\n");
  EXPECT_FALSE(exists(tooLong + ".0"));
}

}  // namespace
