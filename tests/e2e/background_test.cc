// Going into the background at the start: the invoking process waits for
// the final one and says its id, the background process holds only the
// null device and its locked pid file, and a failed fork is reported.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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

// The start returns only once the pid file names the background process,
// however long that takes (here each write of the pid file waits): a -quit
// at once after it finds the instance, never the id of a process that has
// ended or an empty file.
TEST(Background, StartReturnsOnceThePidFileNamesTheBackgroundProcess) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const std::string forking = "Forking into background as ";
  e2e::RunOptions options;
  options.args = {"-config", config};
  options.env = e2e::startUpShimEnvironment();
  options.env["KELVO_TEST_SLOW_PID_WRITE"] = std::string("0.2");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + number(round));
    // Waited for without a poll's delay, so that the file is read the
    // moment the start has ended.
    const e2e::Process start = sandbox.start(options);
    int status = -1;
    ASSERT_EQ(waitpid(start.pid, &status, 0), start.pid);
    const std::string named = e2e::readFile(sandbox.state("kelvo.pid"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << start.out() << start.err();
    const std::string out = start.out();
    const size_t at = out.rfind(forking);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string printed = out.substr(at + forking.size());
    EXPECT_EQ(named, printed);
    const pid_t background = std::atoi(printed.c_str());
    ASSERT_TRUE(background > 0 && e2e::isOwnKelvo(background)) << printed;
    const e2e::RunResult quit = sandbox.run({"-quit"});
    EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
    if (e2e::isRunning(background)) e2e::signalOwn(background, SIGKILL);
    if (HasFailure()) break;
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
