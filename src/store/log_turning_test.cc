// turnLogFile, from store/log_file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "store/log_file.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

// A fixed time lets the expected turn mark be built to the byte.
const time_t kTurnTime = 1700000000;

std::string turnMark() {
  // Nothing is put between the time and the closing dashes, so a line feed there has to come from
  // timeText.
  return "\n---------------------\nKELVO logfile turned at: " + timeText(kTurnTime) +
         "---------------------\n\n";
}

struct Turn {
  bool turned;
  std::string out;
  std::string err;
};

// Both streams are captured around the turn and the report of its failure, so a test sees what a
// user would. Each capture must be ended before the next call, as GoogleTest allows one capture
// per stream at a time.
Turn turn(const std::string& log) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Failure failure;
  const bool turned = turnLogFile(log, kTurnTime, &failure);
  // The command says the failure as the user reads it.
  if (!turned) reportFailure(failure);
  const std::string out = testing::internal::GetCapturedStdout();
  return {turned, out, testing::internal::GetCapturedStderr()};
}

class LogTurningTest : public testing::Test {
 protected:
  scratch::Dir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  const std::string log_ = dir_ / "log";
};

TEST_F(LogTurningTest, MovesTheLogToTheLowestFreeNumber) {
  struct Case {
    std::vector<int> taken;
    int expected;
  };
  // With 0, 1 and 3 taken the gap at 2 is used, not 4; with 1 and 2 taken the number 0 is still
  // the lowest.
  const Case cases[] = {{{}, 0}, {{0, 1, 3}, 2}, {{1, 2}, 0}};
  int caseNumber = 0;
  for (const Case& c : cases) {
    // Each case gets a directory of its own, so the numbers taken in one do not count in the next.
    const std::string dir = dir_ / std::to_string(caseNumber++);
    mkdir(dir.c_str(), 0700);
    const std::string log = dir + "/log";
    writeText(log, "old records\n");
    // Each taken file holds its own number, so the last loop would notice one that was overwritten
    // or moved.
    for (int n : c.taken) writeText(log + "." + std::to_string(n), "turned " + std::to_string(n));
    const Turn result = turn(log);
    EXPECT_TRUE(result.turned);
    EXPECT_EQ(result.out + result.err, "");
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
  // The link dangles, so stat fails on log.0 and the number counts as free. Renaming onto it
  // replaces the link itself, which is why "missing" must not appear afterwards.
  ASSERT_EQ(symlink("missing", (log_ + ".0").c_str()), 0);
  writeText(dir_ / "other.1", "");
  EXPECT_TRUE(turn(log_).turned);
  EXPECT_EQ(readText(log_ + ".0"), "old records\n");
  EXPECT_FALSE(exists(dir_ / "missing"));

  // Now log.0 is a real file and log.2 was taken from the start. The next number is 1, which
  // log.1x does not occupy.
  writeText(log_, "newer records\n");
  EXPECT_TRUE(turn(log_).turned);
  EXPECT_EQ(readText(log_ + ".1"), "newer records\n");
}

TEST_F(LogTurningTest, UsesNumber1000LastThenRefuses) {
  writeText(log_, "old records\n");
  // Takes 0 to 999, which leaves 1000 as the last number.
  for (int n = 0; n < 1000; ++n) writeText(log_ + "." + std::to_string(n), "");
  EXPECT_TRUE(turn(log_).turned);
  EXPECT_EQ(readText(log_ + ".1000"), "old records\n");

  // The first turn used up 1000 and left a fresh log with the mark. That log must survive the
  // refusal unchanged.
  const Turn refused = turn(log_);
  EXPECT_FALSE(refused.turned);
  EXPECT_EQ(refused.out,
            "You have reached the maximum amount of logs possible. I'm glad you are not my "
            "sys-admin.\nInvestigate your ~/.kelvo directory\n");
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(readText(log_), turnMark());
  EXPECT_FALSE(exists(log_ + ".1001"));
}

TEST_F(LogTurningTest, MissingLogIsReportedAndNoLogIsCreated) {
  // The free number 0 is chosen first and the rename then fails with ENOENT. No new log may be
  // started after that, or a log would appear where there was none.
  const Turn refused = turn(log_);
  EXPECT_FALSE(refused.turned);
  EXPECT_EQ(refused.out, "Could not rename " + log_ + " to " + log_ + ".0\n");
  EXPECT_EQ(refused.err, std::string("rename(): ") + std::strerror(ENOENT) + "\n");
  EXPECT_FALSE(exists(log_));
  EXPECT_FALSE(exists(log_ + ".0"));
}

// A path of exactly the given length inside dir, its directories created.
std::string pathOfLength(const std::string& dir, size_t length) {
  std::string path = dir;
  // Each round adds 151 bytes and runs while more than 200 are missing, so between 50 and 200
  // remain for the last part. That keeps every name added here below the usual limit of 255 bytes;
  // dir must be shorter than length, as the subtraction is unsigned.
  while (length - path.size() > 200) {
    path += "/" + std::string(150, 'd');
    mkdir(path.c_str(), 0700);
  }
  // One byte of the remainder goes to the slash.
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_F(LogTurningTest, TurnedNameMustFitWithItsTerminatorIn1024Bytes) {
  // 1021 bytes + ".0" is the longest name that still fits.
  const std::string fits = pathOfLength(dir_.path, 1021);
  writeText(fits, "old records\n");
  EXPECT_TRUE(turn(fits).turned);
  EXPECT_EQ(readText(fits + ".0"), "old records\n");

  // 1022 bytes, two for ".0" and one for the terminator make 1025, one too many.
  const std::string tooLong = pathOfLength(dir_.path, 1022);
  writeText(tooLong, "old records\n");
  // Makes sure the log really exists at this long path, so that the refusal below is due to the
  // length of the turned name.
  ASSERT_EQ(readText(tooLong), "old records\n");
  const Turn refused = turn(tooLong);
  EXPECT_FALSE(refused.turned);
  EXPECT_EQ(refused.out, "Log file name too long to turn: " + tooLong + "\n");
  EXPECT_EQ(readText(tooLong), "old records\n");
  EXPECT_FALSE(exists(tooLong + ".0"));
}

}  // namespace
