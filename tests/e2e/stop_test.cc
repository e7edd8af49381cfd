// How an instance ends: the signals that stop it, with their lines and
// exit statuses, how soon it stops in its pause and while it waits for a
// probe or a hook, and the shutdown that removes its pid file, also when
// the program stops itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::contains;
using e2e::endsWith;

std::string number(long value) { return std::to_string(value); }

const char kPidFileMessage[] =
    "Could not write pid file. Make sure you have permissions to write to ~/.kelvo";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The number a process wrote into a file, once the process is the program
// named: only then does the id belong to this test.
pid_t waitForOwnPid(const std::string& file, const std::string& program, double seconds = 10) {
  pid_t pid = 0;
  e2e::waitFor(
      [&] {
        pid = static_cast<pid_t>(std::atoi(e2e::readFile(file).c_str()));
        return pid > 0 && contains(e2e::readFile("/proc/" + std::to_string(pid) + "/cmdline"),
                                   program);
      },
      seconds);
  return pid > 0 && e2e::isRunning(pid) ? pid : 0;
}

// ---------------------------------------------------------------------------
// The stop signals, sent to an instance in the foreground.

struct StopCase {
  const char* name;
  int signal;
  int status;
  std::string lines;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsAForegroundInstanceAndRemovesItsPidFile) {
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

// SIGHUP, SIGALRM and SIGUSR2 stop an instance as SIGTERM does; of two
// stop signals in a row, the first decides how it ends. The instance is in
// a long pause, so that both arrive before it acts on either.
struct SignalCase {
  const char* name;
  std::vector<int> signals;
  int status;
  std::string tail;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignals, EndTheInstanceAndLetANewOneStart) {
  const SignalCase& c = GetParam();
  e2e::Sandbox sandbox;
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=60\ndinterval=60\npint=0.21\n");
  const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  for (int signal : c.signals) e2e::signalOwn(instance.pid, signal);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), c.status) << instance.out();
  EXPECT_TRUE(endsWith(instance.out(), c.tail)) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));

  const e2e::Process next = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(next.pid, 0) << next.out() << next.err();
  EXPECT_TRUE(e2e::stopInstance(sandbox, next.pid));
  EXPECT_EQ(e2e::waitExit(next.pid, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(
    OneInstance, StopSignals,
    ::testing::Values(SignalCase{"Hup", {SIGHUP}, 0, e2e::caught("SIGHUP", SIGHUP)},
                      SignalCase{"Alrm", {SIGALRM}, 0, e2e::caught("SIGALRM", SIGALRM)},
                      SignalCase{"Usr2", {SIGUSR2}, 0, e2e::caught("SIGUSR2", SIGUSR2)},
                      SignalCase{"PipeThenTerm", {SIGPIPE, SIGTERM}, 1,
                                 e2e::caught("SIGPIPE", SIGPIPE) + e2e::kPipeText}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// How long an instance in its pause takes from SIGTERM to its end.
TEST(StopLatency, StaysBelowASecondInThePause) {
  e2e::Sandbox sandbox;
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=60\ndinterval=60\npint=0.21\n");
  const int tries = 100;
  double worst = 0;
  double total = 0;
  for (int i = 0; i < tries; ++i) {
    const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    e2e::signalOwn(instance.pid, SIGTERM);
    double took = 0;
    ASSERT_EQ(e2e::waitExitPrecisely(instance.pid, 5, &took), 0) << instance.out();
    worst = std::max(worst, took);
    total += took;
  }
  std::printf("stop latency (SIGTERM to exit, in the pause): max %.1f ms, mean %.1f ms over %d\n",
              worst * 1000, total / tries * 1000, tries);
  EXPECT_LT(worst, 1.0);
}

// ---------------------------------------------------------------------------
// A stop signal while the monitor waits for a hook or a probe ends it at
// once; the hook is the user's and may finish later, the probe is ended.

struct StopTry {
  double latency = -1;
  int status = -1;
  bool caught = false;
  bool pidFileGone = false;
  bool childGone = false;
};

StopTry stopDuringChild(e2e::Sandbox& sandbox, const std::string& config,
                        const std::string& pidFile, bool childMustGo) {
  StopTry result;
  unlink(pidFile.c_str());
  const e2e::Process instance = sandbox.start({"-config", config, "-nd"});
  const pid_t child = waitForOwnPid(pidFile, "sleep");
  if (child <= 0 || instance.pid <= 0) return result;
  const auto sent = std::chrono::steady_clock::now();
  e2e::signalOwn(instance.pid, SIGTERM);
  result.status = e2e::waitExit(instance.pid, 10);
  result.latency = e2e::secondsSince(sent);
  result.caught = contains(instance.out(), "Caught SIGTERM");
  result.pidFileGone = !e2e::fileExists(sandbox.state("kelvo.pid"));
  if (childMustGo) {
    result.childGone = e2e::waitFor([&] { return !e2e::isRunning(child); }, 1);
  } else if (e2e::isRunning(child)) {
    // The hook was left to finish; it is this test's own, seen by its id.
    kill(child, SIGKILL);
  }
  return result;
}

TEST(StopSignal, EndsTheWaitForAHookOrAProbeAtOnce) {
  const int tries = 100;
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "hook");
    e2e::Sandbox sandbox;
    const std::string pidFile = sandbox.root() + "/child.pid";
    std::string config;
    if (probe) {
      config = e2e::writeQuickConfig(sandbox);
      e2e::writeFile(sandbox.bin() + "/ping",
                     "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 30\n", 0755);
    } else {
      // The target and its fallback never answer: the first check runs
      // the down hook.
      config = e2e::writeQuickConfig(sandbox,
                                     "ip=127.0.0.1\nfbip=127.0.0.1\ninterval=1\ndinterval=1\n"
                                     "pint=0.21\ncmd4dn=echo $$ > '" + pidFile +
                                         "'; exec sleep 20\n");
      sandbox.setPingStatuses("127.0.0.1", "1\n");
    }
    std::vector<double> latencies;
    for (int i = 0; i < tries; ++i) {
      const StopTry t = stopDuringChild(sandbox, config, pidFile, probe);
      ASSERT_GE(t.latency, 0) << "try " << i << ": the " << (probe ? "probe" : "hook")
                              << " never ran";
      latencies.push_back(t.latency);
      EXPECT_LT(t.latency, 1.0) << "try " << i;
      EXPECT_EQ(t.status, 0) << "try " << i;
      EXPECT_TRUE(t.caught) << "try " << i;
      EXPECT_TRUE(t.pidFileGone) << "try " << i;
      if (probe) {
        EXPECT_TRUE(t.childGone) << "try " << i << ": the probe lives on";
      }
      if (::testing::Test::HasFailure()) break;
    }
    std::printf("SIGTERM during the %s: %zu tries, stop latency median %.3f s, max %.3f s\n",
                probe ? "probe" : "hook", latencies.size(), median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
  }
}

// An interrupt sent to the monitor alone, not to the hook, while the hook
// runs is not lost, as it would be to a wait that ignores interrupts the
// way system() does: it ends the monitor.
TEST(Monitoring, InterruptDuringAHookEndsTheMonitorAfterIt) {
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  sandbox.setPingStatuses("127.0.0.1", "2\n");
  const std::string started = sandbox.work() + "/hook-started";
  const std::string config = sandbox.writeConfig(
      "ip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\n"
      "cmd4dn=touch " + started + "; sleep 1\n");
  const e2e::Process process = sandbox.start({"-config", config, "-nd"});
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::fileExists(started); }, 20)) << process.out();
  e2e::signalOwn(process.pid, SIGINT);
  EXPECT_EQ(e2e::waitExit(process.pid, 10), 0) << process.out();
  EXPECT_TRUE(contains(process.out(), "Caught INTERRUPT (signal " + std::to_string(SIGINT) +
                                          "), aborting...\n"))
      << process.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

// ---------------------------------------------------------------------------
// The shutdown, which removes the pid file: where it finds the file, and
// the program's own fatal stop that goes through it.

// Without HOME the shutdown finds the pid file through the password
// database, and says so first.
TEST(Shutdown, WithoutHomeUsesThePasswordDatabase) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstanceWithoutHome(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  EXPECT_TRUE(endsWith(instance.out(),
                       std::string(e2e::kHomeFromPasswd) + e2e::caught("SIGTERM", SIGTERM)))
      << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

// The program's own fatal stop goes through the shutdown, but fails.
TEST(Shutdown, AnUnreadablePidFileStopsStartUpWithFailure) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  // Below root's own limits, so that an ordinary user may start it.
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), "", 0200);
  for (const std::string& path : {sandbox.home(), sandbox.stateDir(), sandbox.state("kelvo.pid")})
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.asNobody = true;
  const e2e::RunResult start = sandbox.run(options);
  EXPECT_EQ(start.status, 1) << start.out << start.err;
  EXPECT_TRUE(endsWith(start.err, e2e::kPidFileError)) << start.err;
  EXPECT_TRUE(endsWith(start.out, "Caught SIGTERM (signal " + number(SIGTERM) + "), aborting...\n"))
      << start.out;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

// A pid file that exists but cannot be read stops the start; the system
// log hears of it before the user does. Standard error is a full pipe, so
// the start blocks at its first word there: the system log message must
// already have come by then.
TEST(Shutdown, AnUnreadablePidFileIsLoggedBeforeItIsSaid) {
  KELVO_REQUIRE_ROOT();
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SyslogCapture capture(sandbox);
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), "", 0200);
  // With a status file to remove, nothing comes on standard error before
  // the pid file is looked at.
  e2e::writeFile(sandbox.state("stat"), "");
  for (const std::string& path : {sandbox.home(), sandbox.stateDir(), sandbox.state("kelvo.pid"),
                                  sandbox.state("stat")})
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  fcntl(err[1], F_SETPIPE_SZ, 4096);
  fcntl(err[1], F_SETFL, O_NONBLOCK);
  size_t filler = 0;
  while (write(err[1], "x", 1) == 1) ++filler;
  fcntl(err[1], F_SETFL, 0);

  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.asNobody = true;
  const std::function<void()> redirect = capture.redirectDevLog();
  const int errWrite = err[1];
  options.inChild = [redirect, errWrite] {
    redirect();
    dup2(errWrite, 2);
  };
  const e2e::Process start = sandbox.start(options);
  close(err[1]);

  const std::string expected = e2e::expectedSyslog(start.pid, kPidFileMessage);
  std::vector<std::string> logged;
  const bool sent = e2e::waitFor([&] {
    for (const std::string& datagram : capture.received()) logged.push_back(datagram);
    for (const std::string& datagram : logged)
      if (e2e::syslogEssentials(datagram) == expected) return true;
    return false;
  }, 5);
  EXPECT_TRUE(sent) << "no system log message while standard error was still to be written";
  EXPECT_TRUE(e2e::isRunning(start.pid));

  std::string text;
  for (;;) {
    struct pollfd readable = {err[0], POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(err[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(err[0]);
  EXPECT_EQ(e2e::waitExit(start.pid, 5), 1) << start.out();
  EXPECT_EQ(text.substr(std::min(filler, text.size())), e2e::kPidFileError);
  EXPECT_TRUE(endsWith(start.out(), e2e::caught("SIGTERM", SIGTERM))) << start.out();
}

}  // namespace
