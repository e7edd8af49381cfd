// The harness's guard on signals and its reading of a pid file that is
// being rewritten. The refusals are tried with signal 0, which delivers
// nothing, so that a guard that let them through would still hurt no one.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

TEST(SignalOwn, RefusesEveryIdThatIsNotAProcessOfThisTest) {
  const struct {
    const char* what;
    pid_t pid;
    const char* reason;
  } cases[] = {
      {"own process group", 0, "process group"},
      {"every process", -1, "process group"},
      {"a process group by its id", -getpid(), "process group"},
      {"the test runner", getppid(), "not a copy of the binary under test"},
      {"an ended process", e2e::vanishedPid(), "no "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool sent = true;
    EXPECT_NONFATAL_FAILURE(sent = e2e::signalOwn(c.pid, 0), c.reason);
    EXPECT_FALSE(sent);
  }
}

TEST(SignalOwn, ReachesAChildOfThisTest) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(e2e::signalOwn(child, SIGTERM));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(WaitForPidInFile, TakesOnlyAWholeLastLine) {
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0700);
  const auto any = [](pid_t) { return true; };
  const struct {
    const char* text;
    pid_t expected;
  } cases[] = {{"", 0},           {"12", 0},          {"abc\n", 0},      {"0\n", 0},
               {"-5\n", 0},       {"12\n3", 0},       {"7 \n", 0},       {"4321\n", 4321},
               {"100\n200\n", 200}, {"99999999999\n", 0}};
  for (const auto& c : cases) {
    e2e::writeFile(sandbox.state("kelvo.pid"), c.text);
    EXPECT_EQ(e2e::waitForPidInFile(sandbox, any, c.expected ? 10 : 0.05), c.expected)
        << '"' << c.text << '"';
  }
}

}  // namespace
