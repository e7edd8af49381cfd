#include "store/pid_file.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

class PidFileTest : public ::testing::Test {
 protected:
  std::string pidFile() const { return dir_ / "kelvo.pid"; }
  void writePid(const std::string& text) { scratch::writeText(pidFile(), text); }
  scratch::Dir dir_;
};

TEST_F(PidFileTest, TheLastLineCounts) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"", ""},         {"12\n", "12"}, {"12\n34\n", "34"},
      {"12\n34", "34"}, {"12\n\n", "12"}, {" 7 \n", " 7 "},
  };
  for (const auto& c : cases) {
    writePid(c.content);
    EXPECT_EQ(readPidText(pidFile()), c.expected) << '"' << c.content << '"';
  }
  EXPECT_EQ(readPidText(dir_ / "absent"), "");
}

// The claim is what keeps two starts apart: only the creator holds the
// file, its lock is seen by others, and it ends with the release.
TEST_F(PidFileTest, TheClaimCreatesLocksAndReleases) {
  PidFile held;
  ASSERT_EQ(claimPidFile(pidFile(), &held), PidClaim::claimed);
  EXPECT_TRUE(holdsPidFile(held));
  EXPECT_EQ(scratch::readText(pidFile()), "");
  EXPECT_EQ(pidFileLock(pidFile()), PidLock::held);
  PidFile second;
  EXPECT_EQ(claimPidFile(pidFile(), &second), PidClaim::present);
  EXPECT_FALSE(holdsPidFile(second));

  // A longer id written before is cut to this process's, in place.
  const std::string longer = "2147483647\n";
  ASSERT_EQ(pwrite(held.fd, longer.data(), longer.size(), 0),
            static_cast<ssize_t>(longer.size()));
  ASSERT_TRUE(recordPid(held));
  EXPECT_EQ(scratch::readText(pidFile()), std::to_string(getpid()) + "\n");

  releasePidFile(held);
  EXPECT_FALSE(holdsPidFile(held));
  EXPECT_FALSE(scratch::exists(pidFile()));
  EXPECT_EQ(pidFileLock(pidFile()), PidLock::free);
}

TEST_F(PidFileTest, AFileLeftBehindIsPresentButFree) {
  writePid("12\n");
  PidFile held;
  EXPECT_EQ(claimPidFile(pidFile(), &held), PidClaim::present);
  EXPECT_FALSE(holdsPidFile(held));
  EXPECT_EQ(pidFileLock(pidFile()), PidLock::free);
  EXPECT_FALSE(recordPid(held));
  EXPECT_EQ(claimPidFile(dir_ / "missing/kelvo.pid", &held), PidClaim::unavailable);
}

// Zero or a negative id would address a process group, or every process
// the user may signal.
TEST(ParsePid, RefusesTextWithoutAPositiveId) {
  for (const char* text : {"", "0", "-1", "abc", "99999999999", "-0", "2147483648"}) {
    pid_t pid = 77;
    EXPECT_FALSE(parsePid(text, &pid)) << '"' << text << '"';
    EXPECT_EQ(pid, 77) << '"' << text << '"';
  }
  const struct {
    const char* text;
    pid_t expected;
  } accepted[] = {{"1", 1}, {" 7 ", 7}, {"12abc", 12}, {"+42", 42}, {"2147483647", 2147483647}};
  for (const auto& c : accepted) {
    pid_t pid = 0;
    EXPECT_TRUE(parsePid(c.text, &pid)) << '"' << c.text << '"';
    EXPECT_EQ(pid, c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
