// Going into the background at the start: the invoking process waits for
// the final one and says its id, the background process holds only the
// null device and its locked pid file, and a failed fork is reported.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "harness.h"

namespace {

using e2e::endsWith;

std::string number(long value) { return std::to_string(value); }

std::string cwdOf(pid_t pid) {
  char target[4096];
  const ssize_t length =
      readlink(("/proc/" + number(pid) + "/cwd").c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, length);
}

// Also when started by a parent that ignores SIGCHLD, which exec passes on:
// the start must still wait for its child, and the probes' statuses must
// still be read.
TEST(Background, StartLeavesOnlyTheBackgroundProcessRunning) {
  for (const bool childSignalIgnored : {false, true}) {
    SCOPED_TRACE(childSignalIgnored ? "SIGCHLD ignored" : "SIGCHLD default");
    e2e::Sandbox sandbox;
    const std::string config = e2e::writeQuickConfig(sandbox);
    mkdir(sandbox.stateDir().c_str(), 0700);
    e2e::RunOptions options;
    options.args = {"-config", config};
    if (childSignalIgnored) options.inChild = [] { signal(SIGCHLD, SIG_IGN); };
    const e2e::RunResult start = sandbox.run(options);
    ASSERT_EQ(start.status, 0) << start.out << start.err;
    const pid_t background = e2e::waitForPidInFile(sandbox);
    ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));

    EXPECT_TRUE(endsWith(start.out, "Everything seems allright...\nForking into background as " +
                                        number(background) + "\n"))
        << start.out;
    EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(background) + "\n");
    EXPECT_TRUE(e2e::isRunning(background));
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::onlyDevNullAndPidFileOpen(background, sandbox.state("kelvo.pid")); }));
    EXPECT_EQ(cwdOf(background), sandbox.stateDir());
    const size_t probes = e2e::probeCount(sandbox);
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes; }));
    EXPECT_TRUE(e2e::isRunning(background));

    EXPECT_TRUE(e2e::stopInstance(sandbox, background));
    EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(background); }));
  }
}

TEST(Background, SilentStartPrintsNothingOfItsOwn) {
  e2e::Sandbox sandbox;
  const e2e::RunResult start = sandbox.run({"-config", e2e::writeQuickConfig(sandbox), "-s"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  const pid_t background = e2e::waitForPidInFile(sandbox);
  ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(start.err, "");
  EXPECT_TRUE(e2e::stopInstance(sandbox, background));
}

// With room for one more process only, the second fork fails; the invoking
// process must say so instead of waiting for a child that carries on.
TEST(Background, AFailedSecondForkIsReported) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  chmod(sandbox.home().c_str(), 0777);
  uid_t unused = 54400;
  while (getpwuid(unused)) ++unused;
  e2e::RunOptions options;
  options.args = {"-config", config};
  options.inChild = [unused] {
    const struct rlimit two = {2, 2};
    if (setrlimit(RLIMIT_NPROC, &two) != 0 || setgid(unused) != 0 || setuid(unused) != 0)
      _exit(125);
  };
  const e2e::RunResult start = sandbox.run(options);
  EXPECT_EQ(start.status, 1) << start.out << start.err;
  EXPECT_TRUE(
      endsWith(start.out, "Everything seems allright...\nCould not go into the background.\n"))
      << start.out;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

}  // namespace
