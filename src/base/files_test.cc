#include "base/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

TEST(AppendToFile, AppendsAndReportsFailure) {
  scratch::Dir dir;
  EXPECT_TRUE(appendToFile(dir / "log", "one\n"));
  EXPECT_TRUE(appendToFile(dir / "log", "two"));
  EXPECT_EQ(readText(dir / "log"), "one\ntwo");
  EXPECT_FALSE(appendToFile(dir.path, "x"));
  EXPECT_FALSE(appendToFile(dir / "missing/log", "x"));
  EXPECT_FALSE(appendToFile("/dev/full", "x"));
}

// An empty name stands for a file the run does not keep; it must not turn
// into some file of the working directory.
TEST(AppendToFile, EmptyNameWritesNothing) {
  scratch::Dir dir;
  const scratch::Run run = scratch::inChild([&] {
    if (chdir(dir.path.c_str()) != 0) _exit(2);
    std::cout << (appendToFile("", "x") ? "written" : "refused");
  });
  EXPECT_EQ(run.out, "refused");
  EXPECT_EQ(scratch::entries(dir.path), std::vector<std::string>{});
}

// Runs body while no file may grow beyond limit bytes: a write past it
// fails as on a full disk.
void withFileLimit(rlim_t limit, const std::function<void()>& body) {
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = limit;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  body();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
}

// A record the disk takes only in part is cut back, so that the next
// record does not continue a torn one; appendRecord keeps it and writes it
// whole, in its place, once the disk takes it.
TEST(AppendRecord, HeldBackWholeUntilTheDiskTakesIt) {
  scratch::Dir dir;
  const std::string log = dir / "log";
  const std::string other = dir / "other";
  writeText(log, "one\n");
  withFileLimit(10, [&] {
    EXPECT_FALSE(appendToFile(log, "two three\n"));
    EXPECT_FALSE(appendRecord(log, "down record\n"));
    EXPECT_FALSE(appendRecord(log, "up record\n"));
    EXPECT_FALSE(appendRecord(other, "a record of more than ten bytes\n"));
    EXPECT_FALSE(flushWaitingRecords());
  });
  EXPECT_EQ(readText(log), "one\n");
  EXPECT_EQ(readText(other), "");
  EXPECT_TRUE(appendRecord(log, "next\n"));
  EXPECT_EQ(readText(log), "one\ndown record\nup record\nnext\n");
  EXPECT_TRUE(flushWaitingRecords());
  EXPECT_EQ(readText(other), "a record of more than ten bytes\n");
  EXPECT_TRUE(appendRecord(log, "last\n"));
  EXPECT_EQ(readText(log), "one\ndown record\nup record\nnext\nlast\n");
}

TEST(ReplaceFile, FailureLeavesTheOldContentAndNoTemporary) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "4\n100\n");
  const char* failedCall = nullptr;

  // No temporary can be made where the directory does not exist.
  EXPECT_FALSE(replaceFile(dir / "absent/tot", "5\n160\n", &failedCall));
  EXPECT_STREQ(failedCall, "open()");

  // A disk that fills up while the content is written: the file-size limit
  // makes write() fail the same way.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 3;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const bool replaced = replaceFile(path, "5\n160\n", &failedCall);
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(replaced);
  EXPECT_STREQ(failedCall, "write()");
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(readText(path), "4\n100\n");
  EXPECT_EQ(scratch::entries(dir.path), std::vector<std::string>{"tot"});
}

// A killed writer leaves its temporary behind; the next one clears those
// of its own file and nothing else.
TEST(ReplaceFile, StaleTemporariesOfTheFileAreRemoved) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "1\n2\n");
  for (const char* name : {"tot.tmp.a1B2c3", "tot.tmp.zzzzzz", "tot.tmp.short", "tot6.tmp.a1B2c3",
                           "totx"})
    writeText(dir / name, "stale");
  removeStaleTemporaries(path);
  EXPECT_EQ(scratch::entries(dir.path),
            (std::vector<std::string>{"tot", "tot.tmp.short", "tot6.tmp.a1B2c3", "totx"}));
}

// A link planted at the temporary's name must not make the content land
// in the file it points to.
TEST(ReplaceFile, DoesNotWriteThroughALinkAtTheTemporaryName) {
  scratch::Dir dir;
  const std::string path = dir / "stat";
  const std::string victim = dir / "victim";
  writeText(victim, "keep\n");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp.XXXXXX").c_str()), 0);
  const char* failedCall = nullptr;
  ASSERT_TRUE(replaceFile(path, "UP\n", &failedCall));
  EXPECT_EQ(readText(path), "UP\n");
  EXPECT_EQ(readText(victim), "keep\n");
  EXPECT_EQ(scratch::entries(dir.path),
            (std::vector<std::string>{"stat", "stat.tmp", "stat.tmp.XXXXXX", "victim"}));
}

TEST(ReplaceFile, CreatesAMissingFileWithTheUsualMode) {
  scratch::Dir dir;
  const std::string path = dir / "tot6";
  const mode_t saved = umask(027);
  const char* failedCall = nullptr;
  const bool replaced = replaceFile(path, "1\n2\n", &failedCall);
  umask(saved);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(readText(path), "1\n2\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(CheckFile, AnswersWithoutWarningForOwnFiles) {
  scratch::Dir dir;
  writeText(dir / "conf", "x");
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkFile(dir / "conf"), FileStatus::readable);
  EXPECT_EQ(checkFile(dir / "absent"), FileStatus::missing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CheckFile, WarnsAboutAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  scratch::Dir dir;
  const std::string path = dir / "conf";
  writeText(path, "x");
  ASSERT_EQ(chown(path.c_str(), getuid() + 1, static_cast<gid_t>(-1)), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkFile(path), FileStatus::readable);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: You are not the owner of " + path + "\nAttempting to proceed...\n");
}

// Root reads any file, so the unreadable case is tried by a user who owns
// neither the file nor the right to read it.
TEST(CheckFile, ReportsAFileThatCannotBeOpened) {
  scratch::Dir dir;
  const std::string path = dir / "conf";
  writeText(path, "x");
  chmod(path.c_str(), 0);
  chmod(dir.path.c_str(), 0755);
  const bool asRoot = geteuid() == 0;
  const scratch::Run run = scratch::inChild([&] {
    if (asRoot && setuid(65534) != 0) _exit(2);
    std::cout << (checkFile(path) == FileStatus::unreadable ? "unreadable\n" : "other\n");
  });
  const std::string warning =
      asRoot ? "WARNING: You are not the owner of " + path + "\nAttempting to proceed...\n" : "";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, warning + "Could not open " + path + " for reading.." +
                         std::strerror(EACCES) + "\nunreadable\n");
}

}  // namespace
