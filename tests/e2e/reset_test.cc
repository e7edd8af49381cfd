// -reset: the state directory emptied and removed, what cannot be removed
// reported, a running instance left running, and a state directory that
// is a link or another user's left alone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::endsWith;

const char kResetDone[] =
    "KELVO is now in out-of-the-box-state (note that eventual configuration files are left "
    "untouched)\n";

std::string number(long value) { return std::to_string(value); }

TEST(Reset, EmptiesAndRemovesTheStateDirectory) {
  e2e::Sandbox sandbox;
  e2e::writeFile(sandbox.home() + "/keep", "x");
  const e2e::RunResult first = sandbox.run({"-reset"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kResetDone);
  EXPECT_FALSE(e2e::fileExists(sandbox.stateDir()));
  EXPECT_EQ(e2e::listDirectory(sandbox.home()), std::vector<std::string>{"keep"});

  // A name beginning with a dot stays, and with it the directory.
  mkdir(sandbox.stateDir().c_str(), 0700);
  mkdir(sandbox.state("sub").c_str(), 0700);
  e2e::writeFile(sandbox.state(".hidden"), "x");
  e2e::writeFile(sandbox.state("errors"), "x");
  const e2e::RunResult second = sandbox.run({"-reset"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kResetDone);
  EXPECT_EQ(e2e::listDirectory(sandbox.stateDir()), std::vector<std::string>{".hidden"});
}

TEST(Reset, ReportsWhatCannotBeRemoved) {
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0700);
  mkdir(sandbox.state("full").c_str(), 0700);
  e2e::writeFile(sandbox.state("full") + "/x", "x");
  const e2e::RunResult reset = sandbox.run({"-reset"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.err, "remove(): " + std::string(strerror(ENOTEMPTY)) + "\n");
  EXPECT_EQ(reset.out, kResetDone);
  EXPECT_TRUE(e2e::fileExists(sandbox.state("full") + "/x"));
}

// A reset leaves a running instance running; it can no longer be found.
TEST(Reset, LeavesARunningInstanceRunning) {
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  const e2e::RunResult reset = sandbox.run({"-reset"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.out, kResetDone);
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  const size_t probes = e2e::probeCount(sandbox);
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes; }));
  EXPECT_TRUE(e2e::isRunning(instance.pid));

  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 1);
  EXPECT_EQ(quit.err, e2e::kNoInstance);

  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  EXPECT_TRUE(endsWith(instance.out(), "Could not remove " + sandbox.state("kelvo.pid") + ": " +
                                           strerror(ENOENT) +
                                           "\n"
                                           "Caught SIGTERM (signal " +
                                           number(SIGTERM) + "), aborting...\n"))
      << instance.out();
}

// -reset removes what is in ~/.kelvo; through a link or in another user's
// directory those would be someone else's files. Such a directory is left
// as it was found: without a tot6, none is made in it either.

TEST(ResetRefusal, LeavesALinkedStateDirectoryAlone) {
  e2e::Sandbox sandbox;
  const std::string elsewhere = sandbox.root() + "/elsewhere";
  mkdir(elsewhere.c_str(), 0700);
  for (const char* name : {"log", "precious"}) e2e::writeFile(elsewhere + "/" + name, "0\n0\n");
  ASSERT_EQ(symlink(elsewhere.c_str(), sandbox.stateDir().c_str()), 0);
  const std::vector<std::string> before = e2e::listDirectory(elsewhere);

  const e2e::RunResult result = sandbox.run({"-reset"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kelvo: " + sandbox.stateDir() + " is a symbolic link; -reset leaves it alone\n");
  EXPECT_EQ(e2e::listDirectory(elsewhere), before);
  struct stat info;
  ASSERT_EQ(lstat(sandbox.stateDir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(ResetRefusal, LeavesAnotherUsersStateDirectoryAlone) {
  KELVO_REQUIRE_ROOT();
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0755);
  for (const char* name : {"log", "precious"}) {
    e2e::writeFile(sandbox.state(name), "0\n0\n");
    ASSERT_EQ(chown(sandbox.state(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(chown(sandbox.stateDir().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::vector<std::string> before = e2e::listDirectory(sandbox.stateDir());

  const e2e::RunResult result = sandbox.run({"-reset"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kelvo: " + sandbox.stateDir() + " is not yours; -reset leaves it alone\n");
  EXPECT_EQ(e2e::listDirectory(sandbox.stateDir()), before);
}

}  // namespace
