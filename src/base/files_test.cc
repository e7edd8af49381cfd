#include "base/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

TEST(ReplaceFile, FailureLeavesTheOldContentAndNoTemporary) {
  scratch::Dir dir;
  const std::string path = dir / "tot";
  writeText(path, "4\n100\n");
  Failure failure;

  // No temporary can be made where the directory does not exist.
  EXPECT_FALSE(replaceFile(dir / "absent/tot", "5\n160\n", &failure));
  EXPECT_STREQ(failure.call, "open()");
  EXPECT_EQ(failure.error, ENOENT);

  // A disk that fills up while the content is written: the file-size limit
  // makes write() fail the same way.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 3;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const bool replaced = replaceFile(path, "5\n160\n", &failure);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(replaced);
  EXPECT_STREQ(failure.call, "write()");
  EXPECT_EQ(failure.error, EFBIG);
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
  Failure failure;
  ASSERT_TRUE(replaceFile(path, "UP\n", &failure));
  EXPECT_EQ(readText(path), "UP\n");
  EXPECT_EQ(readText(victim), "keep\n");
  EXPECT_EQ(scratch::entries(dir.path),
            (std::vector<std::string>{"stat", "stat.tmp", "stat.tmp.XXXXXX", "victim"}));
}

TEST(ReplaceFile, CreatesAMissingFileWithTheUsualMode) {
  scratch::Dir dir;
  const std::string path = dir / "tot6";
  const mode_t saved = umask(027);
  Failure failure;
  const bool replaced = replaceFile(path, "1\n2\n", &failure);
  umask(saved);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(readText(path), "1\n2\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
