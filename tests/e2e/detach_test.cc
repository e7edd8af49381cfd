// Moving a running foreground instance into the background, asked by
// -detach or sent as SIGUSR1: a new process under a new id each time, the
// same locked pid file naming it, a refusal for an instance that started
// in the background, and the foreground kept when the second fork fails.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::endsWith;

std::string number(long value) { return std::to_string(value); }

TEST(Detach, MovesAForegroundInstanceIntoTheBackground) {
  const struct {
    std::vector<std::string> args;
    bool silent;
  } cases[] = {{{"-detach"}, false}, {{"-s", "-detach"}, true}};
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    const e2e::Process instance =
        e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

    const e2e::RunResult detach = sandbox.run(c.args);
    EXPECT_EQ(detach.status, 0) << detach.out << detach.err;
    EXPECT_EQ(
        detach.out,
        c.silent ? "" : e2e::sending(instance.pid, SIGUSR1) + "Process detached successfully... \n");
    EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
    const pid_t detached = e2e::waitForPidInFile(sandbox);
    ASSERT_GT(detached, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
    EXPECT_NE(detached, instance.pid);
    EXPECT_TRUE(e2e::stopInstance(sandbox, detached));
  }
}

// Detaches a foreground instance with SIGUSR1 and returns the id it went
// on under, once the old process has ended saying so (after the lines of
// before) and the pid file names the new one; 0 when it did not.
pid_t detachWithSignal(const e2e::Sandbox& sandbox, const e2e::Process& instance,
                       const std::string& before = "") {
  e2e::signalOwn(instance.pid, SIGUSR1);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0) << instance.out();
  const pid_t detached = e2e::waitForPidInFile(
      sandbox, [&](pid_t pid) { return pid != instance.pid && e2e::isOwnKelvo(pid); });
  EXPECT_GT(detached, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  EXPECT_TRUE(endsWith(instance.out(), before + "Caught SIGUSR1 (signal " + number(SIGUSR1) +
                                           "), detaching...\n"
                                           "Everything seems allright...\n"
                                           "Forking into background as " +
                                           number(detached) + "\n"))
      << instance.out();
  return detached;
}

TEST(Detach, KeepsMonitoringUnderANewIdEachTime) {
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  const pid_t detached = detachWithSignal(sandbox, instance);
  ASSERT_GT(detached, 0);
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(detached) + "\n");
  EXPECT_TRUE(e2e::isRunning(detached));
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::onlyDevNullAndPidFileOpen(detached, sandbox.state("kelvo.pid")); }));
  const size_t probes = e2e::probeCount(sandbox);
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes + 1; }));

  // Its status file still says "Foreground", so it can be detached again.
  e2e::signalOwn(detached, SIGUSR1);
  const pid_t again = e2e::waitForPidInFile(
      sandbox, [&](pid_t pid) { return pid != detached && e2e::isOwnKelvo(pid); });
  ASSERT_GT(again, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(again) + "\n");
  EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(detached); }));

  EXPECT_TRUE(e2e::stopInstance(sandbox, again));
  EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(again); }));
}

TEST(Detach, RefusesAnInstanceStartedInTheBackground) {
  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-config", e2e::writeQuickConfig(sandbox)}).status, 0);
  const pid_t background = e2e::waitForPidInFile(sandbox);
  ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));

  for (const auto& args : {std::vector<std::string>{"-detach"}, {"-s", "-detach"}}) {
    const e2e::RunResult detach = sandbox.run(args);
    EXPECT_EQ(detach.status, 1);
    EXPECT_EQ(detach.out, "The currently running instance of kelvo is already detached.\n");
  }
  usleep(200000);
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(background) + "\n");
  EXPECT_TRUE(e2e::isRunning(background));
  EXPECT_TRUE(e2e::stopInstance(sandbox, background));
}

// Without HOME the detach says first, as the stops do, that the home
// directory came from the password database.
TEST(Detach, WithoutHomeSaysSoFirst) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstanceWithoutHome(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  const pid_t detached = detachWithSignal(sandbox, instance, e2e::kHomeFromPasswd);
  ASSERT_GT(detached, 0);
  EXPECT_TRUE(e2e::stopInstance(sandbox, detached));
}

// A pid file removed under a running instance (by hand, or with the whole
// state directory by -reset) is made again by its next detach, so that the
// instance can be found and stopped once more.
TEST(Detach, WhosePidFileWasRemovedMakesItAgain) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "-reset" : "rm kelvo.pid");
    e2e::Sandbox sandbox;
    const std::string pidFile = sandbox.state("kelvo.pid");
    const e2e::Process instance =
        e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    if (reset)
      ASSERT_EQ(sandbox.run({"-reset"}).status, 0);
    else
      ASSERT_EQ(unlink(pidFile.c_str()), 0);
    ASSERT_FALSE(e2e::fileExists(pidFile));

    e2e::signalOwn(instance.pid, SIGUSR1);
    EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0) << instance.out();
    const pid_t detached = e2e::waitForPidInFile(
        sandbox, [&](pid_t pid) { return pid != instance.pid && e2e::isOwnKelvo(pid); }, 5);
    ASSERT_GT(detached, 0) << "no pid file after the detach\n" << instance.out();
    EXPECT_EQ(e2e::readFile(pidFile), number(detached) + "\n");
    EXPECT_EQ(e2e::lockOf(pidFile), e2e::Lock::held);
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::onlyDevNullAndPidFileOpen(detached, pidFile); }));
    const e2e::RunResult quit = sandbox.run({"-quit"});
    EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
    EXPECT_FALSE(e2e::isRunning(detached));
    if (e2e::isRunning(detached)) e2e::signalOwn(detached, SIGKILL);
  }
}

// Every kelvo of this test that is still running.
std::vector<pid_t> ownKelvosRunning() {
  std::vector<pid_t> found;
  for (const std::string& name : e2e::listDirectory("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (e2e::isOwnKelvo(pid)) found.push_back(pid);
  }
  return found;
}

// -quit right after -detach, both under way at once: whether -quit reads
// the id before or after the move into the background, or signals the old
// process while it hands the instance over, the instance ends, nothing of
// it is left, and -quit says so.
TEST(Detach, ThenQuitStopsTheInstanceEveryTime) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> lagMicroseconds(0, 8000);
  const int rounds = 100;
  int stopped = 0;
  int retargeted = 0;
  int round = 0;
  std::string firstFailure;
  const auto begun = std::chrono::steady_clock::now();
  // A broken hand-over costs ten seconds a round; a few show it.
  for (; round < rounds && round - stopped < 3; ++round) {
    const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    // -detach waits at the door with its namespace made, so that the two
    // namespaces are not made at once; it goes on a random moment after
    // -quit has begun, which has its namespace still to make.
    e2e::Gate gate;
    e2e::RunOptions detachOptions;
    detachOptions.args = {"-detach"};
    detachOptions.inChild = gate.waiter();
    const e2e::Process detach = sandbox.start(detachOptions);
    ASSERT_TRUE(gate.awaitArrival());
    const e2e::Process quit = sandbox.start({"-quit"});
    std::this_thread::sleep_for(std::chrono::microseconds(lagMicroseconds(random)));
    gate.open();
    const int detachStatus = e2e::waitExit(detach.pid, 20);
    const int quitStatus = e2e::waitExit(quit.pid, 20);
    const int oldStatus = e2e::waitExit(instance.pid, 5);
    const std::vector<pid_t> left = ownKelvosRunning();
    const std::string said = quit.out();
    const bool ok = quitStatus == 0 && oldStatus == 0 && left.empty() &&
                    !e2e::fileExists(sandbox.state("kelvo.pid")) &&
                    endsWith(said, "Process terminated successfully...\n");
    if (ok) {
      ++stopped;
      if (said.find("Sending process ") != said.rfind("Sending process ")) ++retargeted;
      continue;
    }
    if (firstFailure.empty())
      firstFailure = "round " + number(round) + ": -detach " + number(detachStatus) + " [" +
                     detach.out() + detach.err() + "], -quit " + number(quitStatus) + " [" + said +
                     quit.err() + "], old instance " + number(oldStatus) + ", " +
                     number(static_cast<long>(left.size())) + " left running";
    for (pid_t pid : left) e2e::signalOwn(pid, SIGKILL);
    e2e::waitFor([] { return ownKelvosRunning().empty(); }, 5);
    std::remove(sandbox.state("kelvo.pid").c_str());
  }
  std::printf("detach then quit: %d of %d stopped every instance (%d signalled after the "
              "hand-over), %.1f s\n",
              stopped, round, retargeted, e2e::secondsSince(begun));
  EXPECT_EQ(stopped, rounds) << firstFailure;
}

// A user id nobody has and no process runs as. The process limit counts
// every process of the user, so two tests that limit the same id at the
// same moment would take each other's room; this one keeps clear of the
// ids from 54400 up that the other tests of the limit take.
uid_t idleUid() {
  std::set<uid_t> busy;
  for (const std::string& name : e2e::listDirectory("/proc"))
    if (name.find_first_not_of("0123456789") == std::string::npos)
      busy.insert(e2e::ownerOf(static_cast<pid_t>(std::atol(name.c_str()))));
  uid_t uid = 54600;
  while (getpwuid(uid) || busy.count(uid)) ++uid;
  return uid;
}

// With room for one more process only, the second fork of a detach fails;
// the instance says so and carries on in the foreground with its pid file.
TEST(Detach, WhoseSecondForkFailsGoesOnInTheForeground) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  // Above the least pint an ordinary user may set.
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=30\ndinterval=30\npint=0.5\n");
  chmod(sandbox.home().c_str(), 0777);
  chmod((sandbox.root() + "/fake").c_str(), 0777);
  const uid_t unused = idleUid();
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.inChild = [unused] {
    const struct rlimit two = {2, 2};
    if (setrlimit(RLIMIT_NPROC, &two) != 0 || setgid(unused) != 0 || setuid(unused) != 0)
      _exit(125);
  };
  const e2e::Process instance = sandbox.start(options);
  ASSERT_GT(instance.pid, 0);
  // Whether the probes themselves get a process does not matter here; the
  // first one has been tried when its request is announced.
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::pidInFile(sandbox) == instance.pid &&
           instance.out().find("Sending ICMP request") != std::string::npos;
  })) << instance.out() << instance.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  e2e::signalOwn(instance.pid, SIGUSR1);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return instance.out().find("Could not go into the background.\n") != std::string::npos; },
      5))
      << instance.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(e2e::isRunning(instance.pid)) << instance.out();
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(instance.pid) + "\n");
  EXPECT_EQ(e2e::lockOf(sandbox.state("kelvo.pid")), e2e::Lock::held);

  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0) << instance.out();
  EXPECT_TRUE(endsWith(instance.out(), e2e::caught("SIGTERM", SIGTERM))) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

}  // namespace
