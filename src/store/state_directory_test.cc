#include "store/state_directory.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

// What a child saw after preparing: whether it was refused and with which
// text, and whether the state directory became the working directory.
// Preparing may change the working directory, so it never runs in the test
// process itself.
scratch::Run prepareInChild(const Settings& settings,
                            const std::function<void()>& before = [] {},
                            const std::function<void()>& after = [] {}) {
  return scratch::inChild([&] {
    before();
    Failure failure;
    const bool prepared = prepareStateDirectory(
        settings.stateDir, settings.of(Family::ipv4).logFile,
        settings.of(Family::ipv4).counterFile, settings.statFile,
        settings.of(Family::ipv6).counterFile, &failure);
    after();
    char cwd[4096];
    const bool moved = getcwd(cwd, sizeof cwd) && settings.stateDir == cwd;
    std::cout << failure.text << (moved ? "moved" : "stayed");
    std::cout.flush();
    _exit(prepared ? 0 : 1);
  });
}

TEST(PrepareStateDirectory, FirstRunCreatesDirectoryAndFiles) {
  scratch::Dir home;
  const Settings s = defaultSettings(home.path, "/");
  const scratch::Run run = prepareInChild(s, [] { umask(022); });
  EXPECT_EQ(run.status, 0);
  // A first run leaves the working directory where it was.
  EXPECT_EQ(run.out, "stayed");
  struct stat info;
  ASSERT_EQ(stat(s.stateDir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(readText(s.of(Family::ipv4).logFile), "\n");
  EXPECT_EQ(readText(s.of(Family::ipv4).counterFile), "0\n0\n");
  EXPECT_EQ(readText(s.of(Family::ipv6).counterFile), "0\n0\n");
  EXPECT_EQ(readText(s.statFile), "UP\nJUSTSTARTED\n");
}

TEST(PrepareStateDirectory, ExistingDirectoryOnlyGetsMissingTot6) {
  scratch::Dir home;
  const Settings s = defaultSettings(home.path, "/");
  mkdir(s.stateDir.c_str(), 0755);
  scratch::Run run = prepareInChild(s);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "moved");
  EXPECT_EQ(readText(s.of(Family::ipv6).counterFile), "0\n0\n");
  EXPECT_FALSE(exists(s.of(Family::ipv4).counterFile));
  EXPECT_FALSE(exists(s.statFile));
  EXPECT_FALSE(exists(s.of(Family::ipv4).logFile));

  // A readable tot6 is left as it is.
  writeText(s.of(Family::ipv6).counterFile, "3\n40\n");
  run = prepareInChild(s);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readText(s.of(Family::ipv6).counterFile), "3\n40\n");
}

TEST(PrepareStateDirectory, UnwritableFilesAreRefused) {
  scratch::Dir home;
  // A state directory that is a plain file: chdir and mkdir fail, and so
  // does every file below it.
  const Settings blocked = defaultSettings(home.path, "/");
  writeText(blocked.stateDir, "");
  scratch::Run run = prepareInChild(blocked);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Could not open " + blocked.of(Family::ipv4).logFile + " for writing. Aborting..\nstayed");

  // tot6 that cannot be created in an existing directory names the reason.
  scratch::Dir other;
  Settings s = defaultSettings(other.path, "/");
  mkdir(s.stateDir.c_str(), 0700);
  s.of(Family::ipv6).counterFile = s.stateDir + "/missing/tot6";
  run = prepareInChild(s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Could not open " + s.of(Family::ipv6).counterFile + " for writing: " + std::strerror(ENOENT) +
                         "\nmoved");

  // Only opening counts: files that open but take no data (a full disk, or
  // here the file-size limit) let the first run go on without a word.
  scratch::Dir full;
  const Settings fullFiles = defaultSettings(full.path, "/");
  // The limit is lifted again before the child reports, or its report
  // would be lost the same way.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  run = prepareInChild(
      fullFiles,
      [&] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit none = {0, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
      },
      [&] { setrlimit(RLIMIT_FSIZE, &saved); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "stayed");
  for (const std::string& path :
       {fullFiles.of(Family::ipv4).logFile, fullFiles.of(Family::ipv4).counterFile, fullFiles.statFile, fullFiles.of(Family::ipv6).counterFile})
    EXPECT_EQ(readText(path), "") << path;
}

}  // namespace
