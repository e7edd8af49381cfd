/*
 * Checks how an instance ends: its exit status, its exact console text and whether its pid file
 * survives. The fixture lays down a pid file, and each test runs the ending in a child process and
 * then inspects what the child left behind. One test takes the fatal stop, which never returns;
 * the other follows a raised signal through handler, pause, safe point and shutdown.
 */
#include "control/shutdown.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "control/signals.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::writeText;

// The shutdown ends the process or changes its identity, so it runs in a
// child with HOME pointing at a scratch home.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((home_ / ".kelvo").c_str(), 0755);
    writeText(pidFile(), "4242\n");
  }
  std::string pidFile() const { return home_ / ".kelvo/kelvo.pid"; }
  scratch::Run inChild(const std::function<void()>& body) const {
    return scratch::inChild([&] {
      setenv("HOME", home_.path.c_str(), 1);
      body();
    });
  }
  scratch::Dir home_;
};

TEST_F(ShutdownTest, FatalStopShutsDownLikeSigtermButFails) {
  const scratch::Run run = inChild([] {
    installSignalHandlers();
    Monitor monitor;
    stopFatally(monitor, "kelvo test: fatal stop");
  });
  // shutDown returns 0 for SIGTERM; the 1 comes from the exit that stopFatally makes after it.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out + run.err,
            "Caught SIGTERM (signal " + std::to_string(SIGTERM) + "), aborting...\n");
  EXPECT_FALSE(exists(pidFile()));
}

TEST_F(ShutdownTest, WithoutAnyHomeDirectoryTheSignalIsStillCarriedOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without a password entry";
  uid_t unknown = 54321;
  while (getpwuid(unknown)) ++unknown;
  const scratch::Run run = inChild([&] {
    // inChild has just set HOME, so it is removed again here; with no password entry for the new
    // user id either, no home directory can be found.
    unsetenv("HOME");
    if (setuid(unknown) != 0) _exit(98);
    installSignalHandlers();
    raise(SIGTERM);
    // The handler has recorded SIGTERM before raise returns, so this ends at once instead of after
    // 30 seconds.
    pauseFor(30);
    Monitor monitor;
    const std::optional<LoopEnd> end = actOnSignals(monitor);
    if (!end || end->kind != LoopEnd::Kind::stopSignal) _exit(97);
    const int status = shutDown(monitor, end->signal);
    // _exit does not flush the C++ streams, so text still buffered would be lost without this.
    std::cout.flush();
    _exit(status);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err,
            "Could not read environment variable $HOME.. It's very recomended to set this.\n"
            "Reverted to passwd struct..\n"
            "Could not determine the home directory; the pid file was left in place.\n"
            "Caught SIGTERM (signal " +
                std::to_string(SIGTERM) + "), aborting...\n");
  EXPECT_TRUE(exists(pidFile()));
}

}  // namespace
