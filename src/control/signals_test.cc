#include "control/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>

#include "control/shutdown.h"
#include "testing/scratch.h"

namespace {

using scratch::exists;
using scratch::readText;
using scratch::writeText;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the monitor does between two checks: pause, then act on a signal at
// the safe point and, for a stop, carry out the shutdown as main does.
void pauseThenSafePoint(int seconds) {
  pauseFor(seconds);
  Monitor monitor;
  if (const std::optional<LoopEnd> end = actOnSignals(monitor)) {
    if (end->kind == LoopEnd::Kind::stopSignal) {
      const int status = shutDown(monitor, end->signal);
      std::cout.flush();
      _exit(status);
    }
    _exit(97);
  }
}

// A home directory with a state directory, and a child process that runs a
// piece of the instance with its output in a file. Handlers and signals
// raised at itself stay in the child.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { mkdir((home_ / ".kelvo").c_str(), 0755); }

  std::string pidFile() const { return home_ / ".kelvo/kelvo.pid"; }
  std::string output() const { return home_ / "out"; }
  std::string ready() const { return home_ / "ready"; }

  pid_t startChild(const std::function<void()>& body) {
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("HOME", home_.path.c_str(), 1);
      body();
      _exit(99);
    }
    return pid;
  }

  // The exit status, or -1 when the child did not end in time.
  static int waitEnd(pid_t pid, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (secondsSince(start) > seconds) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  scratch::Dir home_;
};

TEST_F(SignalTest, PauseLastsItsTimeWhenNoSignalArrives) {
  const auto start = std::chrono::steady_clock::now();
  pauseFor(1);
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.95);
  EXPECT_LT(elapsed, 1.5);
}

// A signal noted just before the pause begins must not wait for the pause
// to run out.
TEST_F(SignalTest, SignalNotedBeforeThePauseEndsTheInstanceAtOnce) {
  struct Case {
    std::initializer_list<int> raised;
    bool pidFilePresent;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {{SIGTERM},
       true,
       0,
       "Caught SIGTERM (signal " + std::to_string(SIGTERM) + "), aborting...\n"},
      {{SIGPIPE},
       false,
       1,
       "Could not remove " + pidFile() +
           ": No such file or directory\n"
           "Caught SIGPIPE (signal " +
           std::to_string(SIGPIPE) +
           "), aborting...\n"
           "This signal is caught when a program tries to write to something\n"
           "that isn't there. Do you have a shell?\n"},
      // A detach request arriving after a stop request does not replace it.
      {{SIGQUIT, SIGUSR1},
       true,
       0,
       "Caught SIGQUIT (signal " + std::to_string(SIGQUIT) + "), aborting...\n"},
  };
  for (const Case& c : cases) {
    std::remove(pidFile().c_str());
    if (c.pidFilePresent) writeText(pidFile(), "4242\n");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = startChild([&] {
      installSignalHandlers();
      for (int signal : c.raised) raise(signal);
      pauseThenSafePoint(30);
    });
    EXPECT_EQ(waitEnd(child, 5), c.status) << c.expected;
    EXPECT_LT(secondsSince(start), 3) << c.expected;
    EXPECT_EQ(readText(output()), c.expected);
    EXPECT_FALSE(exists(pidFile())) << c.expected;
  }
}

TEST_F(SignalTest, SignalDuringThePauseEndsItAtOnce) {
  writeText(pidFile(), "4242\n");
  const pid_t child = startChild([&] {
    installSignalHandlers();
    writeText(ready(), "");
    for (;;) pauseThenSafePoint(30);
  });
  const auto start = std::chrono::steady_clock::now();
  while (!exists(ready()) && secondsSince(start) < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto sent = std::chrono::steady_clock::now();
  kill(child, SIGINT);
  EXPECT_EQ(waitEnd(child, 5), 0);
  EXPECT_LT(secondsSince(sent), 2);
  EXPECT_EQ(readText(output()),
            "Caught INTERRUPT (signal " + std::to_string(SIGINT) + "), aborting...\n");
  EXPECT_FALSE(exists(pidFile()));
}

// The note is taken once: a second look finds nothing, so one signal ends
// one pause only.
TEST_F(SignalTest, APendingSignalIsTakenOnce) {
  const pid_t child = startChild([] {
    installSignalHandlers();
    const int before = takePendingSignal();
    raise(SIGUSR1);
    const int first = takePendingSignal();
    const int second = takePendingSignal();
    std::cout << before << " " << first << " " << second << std::endl;
    _exit(0);
  });
  EXPECT_EQ(waitEnd(child, 5), 0);
  EXPECT_EQ(readText(output()), "0 " + std::to_string(SIGUSR1) + " 0\n");
}

}  // namespace
