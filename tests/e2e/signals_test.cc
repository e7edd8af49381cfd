// A running instance's answer to the signals it handles.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "instance_helpers.h"

namespace {

using e2e::endsWith;

// One stop signal and what the instance must show for it: `status` is the expected exit status,
// and `lines` is the exact text its standard output must end with.
struct StopCase {
  const char* name;
  int signal;
  int status;
  std::string lines;
};

std::string number(int signal) { return std::to_string(signal); }

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase; a failing case is then printed by its name.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// The instance has to be up before the signal goes out, hence the fatal check on its pid. Only the
// end of the output is compared, because start messages and probe output come before it.
TEST_P(StopSignal, EndsAForegroundInstanceAndRemovesItsPidFile) {
  KELVO_REQUIRE_LOW_PINT();
  const StopCase& c = GetParam();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  e2e::signalOwn(instance.pid, c.signal);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), c.status);
  EXPECT_TRUE(endsWith(instance.out(), c.lines)) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

// SIGPIPE is the one case that ends with status 1 and prints extra lines. The last argument turns
// `name` into the test's suffix, such as
// Signals/StopSignal.EndsAForegroundInstanceAndRemovesItsPidFile/Term, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignal,
    ::testing::Values(StopCase{"Term", SIGTERM, 0,
                               "Caught SIGTERM (signal " + number(SIGTERM) + "), aborting...\n"},
                      StopCase{"Int", SIGINT, 0,
                               "Caught INTERRUPT (signal " + number(SIGINT) + "), aborting...\n"},
                      StopCase{"Quit", SIGQUIT, 0,
                               "Caught SIGQUIT (signal " + number(SIGQUIT) + "), aborting...\n"},
                      StopCase{
                          "Pipe", SIGPIPE, 1,
                          "Caught SIGPIPE (signal " + number(SIGPIPE) +
                              "), aborting...\n"
                              "This signal is caught when a program tries to write to something\n"
                              "that isn't there. Do you have a shell?\n"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Detaching forks: the signalled process exits with 0 while its child goes on monitoring and takes
// over the pid file. The second round repeats this from the child.
TEST(Detach, KeepsMonitoringUnderANewIdEachTime) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  e2e::signalOwn(instance.pid, SIGUSR1);
  ASSERT_EQ(e2e::waitExit(instance.pid, 5), 0) << instance.out();
  // The file can still hold the old id for a moment, so that id is ruled out.
  const pid_t detached = e2e::waitForPidInFile(
      sandbox, [&](pid_t pid) { return pid != instance.pid && e2e::isOwnKelvo(pid); });
  ASSERT_GT(detached, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  // The id the parent announces must be the one found in the pid file.
  EXPECT_TRUE(endsWith(instance.out(), "Caught SIGUSR1 (signal " + number(SIGUSR1) +
                                           "), detaching...\n"
                                           "Everything seems allright...\n"
                                           "Forking into background as " +
                                           number(detached) + "\n"))
      << instance.out();
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(detached) + "\n");
  EXPECT_TRUE(e2e::isRunning(detached));
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::onlyDevNullAndPidFileOpen(detached, sandbox.state("kelvo.pid")); }));
  const size_t probes = e2e::probeCount(sandbox);
  // Two further probes are needed, from 5 to 7 say, so that one already under way at the count
  // does not pass for continued monitoring.
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes + 1; }));

  // Its status file still says "Foreground", so it can be detached again.
  e2e::signalOwn(detached, SIGUSR1);
  const pid_t again = e2e::waitForPidInFile(
      sandbox, [&](pid_t pid) { return pid != detached && e2e::isOwnKelvo(pid); });
  ASSERT_GT(again, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(again) + "\n");
  // This process was forked by the first instance and is no child of the test, so its end is
  // polled for instead of its exit status being read.
  EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(detached); }));

  EXPECT_TRUE(e2e::stopInstance(sandbox, again));
  EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(again); }));
}

// Without HOME the shutdown finds the pid file through the password
// database, and says so first.
TEST(Shutdown, WithoutHomeUsesThePasswordDatabase) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  std::string passwd = e2e::readFile("/etc/passwd");
  // A lookup by user id takes the first matching entry, so the sandbox's line for id 0 must
  // precede the existing ones.
  passwd = "root:x:0:0:root:" + sandbox.home() + ":/bin/sh\n" + passwd;
  e2e::writeFile(sandbox.etcUpper() + "/passwd", passwd);
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  // nullopt removes the variable; an empty HOME is a different case, which ends the start with
  // status 1.
  options.env["HOME"] = std::nullopt;
  const e2e::Process instance = sandbox.start(options);
  // The pid file turning up in the sandbox already shows that the start used the passwd entry's
  // home; the probe shows that monitoring has begun.
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::pidInFile(sandbox) == instance.pid && e2e::probeCount(sandbox) > 0;
  })) << instance.out()
      << instance.err();

  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  EXPECT_TRUE(endsWith(instance.out(),
                       "Could not read environment variable $HOME.. It's very recomended to set "
                       "this.\n"
                       "Reverted to passwd struct..\n"
                       "Caught SIGTERM (signal " +
                           number(SIGTERM) + "), aborting...\n"))
      << instance.out();
  // The removal works only if the shutdown resolved the same home directory as the start.
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

}  // namespace
