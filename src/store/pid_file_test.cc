#include "store/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
// file, which appears locked and naming it, and it ends with the release.
TEST_F(PidFileTest, TheClaimAppearsLockedAndNamingItsHolder) {
  PidFile held;
  Failure failure;
  ASSERT_EQ(claimPidFile(pidFile(), &held, &failure), PidClaim::claimed) << failure.text;
  EXPECT_TRUE(holdsPidFile(held));
  EXPECT_EQ(scratch::readText(pidFile()), std::to_string(getpid()) + "\n");
  EXPECT_EQ(pidFileLock(pidFile()), PidLock::held);
  EXPECT_EQ(scratch::entries(dir_.path), std::vector<std::string>{"kelvo.pid"});
  PidFile second;
  EXPECT_EQ(claimPidFile(pidFile(), &second, &failure), PidClaim::present);
  EXPECT_FALSE(holdsPidFile(second));
  EXPECT_EQ(scratch::entries(dir_.path), std::vector<std::string>{"kelvo.pid"});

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
  Failure failure;
  EXPECT_EQ(claimPidFile(pidFile(), &held, &failure), PidClaim::present);
  EXPECT_FALSE(holdsPidFile(held));
  EXPECT_EQ(pidFileLock(pidFile()), PidLock::free);
  EXPECT_FALSE(recordPid(held));
  EXPECT_EQ(scratch::readText(pidFile()), "12\n");
  EXPECT_EQ(scratch::entries(dir_.path), std::vector<std::string>{"kelvo.pid"});
}

// Without a pid file an instance could be neither found nor stopped: a
// claim that cannot make one says which file and why, in one line.
TEST_F(PidFileTest, AClaimThatCannotMakeTheFileSaysWhy) {
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), pidFile().c_str()), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {{pidFile(), "a symbolic link that leads nowhere is in its place"},
               {dir_ / "missing/kelvo.pid", std::strerror(ENOENT)}};
  for (const auto& c : cases) {
    PidFile held;
    Failure failure;
    EXPECT_EQ(claimPidFile(c.path, &held, &failure), PidClaim::unavailable);
    EXPECT_FALSE(holdsPidFile(held));
    EXPECT_EQ(failure.text, "kelvo: cannot create the pid file " + c.path + ": " + c.reason + "\n");
  }
  EXPECT_FALSE(scratch::exists(dir_ / "nowhere"));
  EXPECT_EQ(scratch::entries(dir_.path), std::vector<std::string>{"kelvo.pid"});
}

// A start killed in the middle of its claim leaves the claim's own file;
// the next claim removes it, but not the file of a claim under way, which
// is locked.
TEST_F(PidFileTest, AClaimRemovesTheFilesOfClaimsLeftBehind) {
  writePid("");
  ASSERT_EQ(rename(pidFile().c_str(), (dir_ / "kelvo.pid.tmp.AbC123").c_str()), 0);
  const int underWay = open((dir_ / "kelvo.pid.tmp.XyZ789").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(underWay, 0);
  ASSERT_EQ(flock(underWay, LOCK_EX), 0);
  PidFile held;
  Failure failure;
  ASSERT_EQ(claimPidFile(pidFile(), &held, &failure), PidClaim::claimed) << failure.text;
  EXPECT_EQ(scratch::entries(dir_.path),
            (std::vector<std::string>{"kelvo.pid", "kelvo.pid.tmp.XyZ789"}));
  close(underWay);
  releasePidFile(held);
}

// The move into another process: the held file is rewritten in place, or
// made anew (with its directory) when it was removed, but another start's
// file in its place is left alone.
TEST_F(PidFileTest, TakingOverRewritesTheHeldFileOrMakesItAgain) {
  PidFile held;
  Failure failure;
  ASSERT_EQ(claimPidFile(pidFile(), &held, &failure), PidClaim::claimed) << failure.text;
  const std::string own = std::to_string(getpid()) + "\n";
  ASSERT_EQ(pwrite(held.fd, "1\n", 2, 0), 2);
  ASSERT_EQ(ftruncate(held.fd, 2), 0);
  EXPECT_TRUE(takeOverPidFile(held, &failure)) << failure.text;
  EXPECT_EQ(scratch::readText(pidFile()), own);

  const std::string nested = dir_ / "state/kelvo.pid";
  PidFile moved;
  ASSERT_EQ(mkdir((dir_ / "state").c_str(), 0700), 0);
  ASSERT_EQ(claimPidFile(nested, &moved, &failure), PidClaim::claimed);
  for (const bool directoryToo : {false, true}) {
    std::remove(nested.c_str());
    if (directoryToo) rmdir((dir_ / "state").c_str());
    EXPECT_TRUE(takeOverPidFile(moved, &failure)) << failure.text;
    EXPECT_EQ(scratch::readText(nested), own);
    EXPECT_EQ(pidFileLock(nested), PidLock::held);
  }

  // Removed, and another start's file made in its place meanwhile.
  std::remove(nested.c_str());
  scratch::writeText(nested, "12\n");
  EXPECT_FALSE(takeOverPidFile(moved, &failure));
  EXPECT_EQ(failure.text,
            "kelvo: cannot create the pid file " + nested + ": " + std::strerror(EEXIST) + "\n");
  EXPECT_EQ(scratch::readText(nested), "12\n");
  closePidFile(moved);
  releasePidFile(held);
}

// Only a file left behind goes; one whose lock is held stays.
TEST_F(PidFileTest, OnlyAnUnlockedFileIsRemoved) {
  PidFile held;
  Failure failure;
  ASSERT_EQ(claimPidFile(pidFile(), &held, &failure), PidClaim::claimed);
  EXPECT_FALSE(removeUnlockedPidFile(pidFile()));
  EXPECT_TRUE(scratch::exists(pidFile()));
  closePidFile(held);
  EXPECT_TRUE(removeUnlockedPidFile(pidFile()));
  EXPECT_FALSE(scratch::exists(pidFile()));
  EXPECT_FALSE(removeUnlockedPidFile(pidFile()));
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
