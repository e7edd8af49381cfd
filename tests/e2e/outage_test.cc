// Outages as they are recorded. With the system's real ping programs
// against loopback, a connection that stays up records nothing, and a real
// outage (the loopback of a private network namespace taken down from
// outside) is recorded when it begins and when it ends; a step of the wall
// clock during an outage changes neither its duration nor its total.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

const std::string kTime = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)";

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

std::string realPingConfig(e2e::Sandbox& sandbox) {
  return sandbox.writeConfig("ip=127.0.0.1\nip6=::1\ninterval=1\ndinterval=1\npint=0.21\n");
}

TEST(RealPing, LoopbackStaysUpAndOnlyTheStartIsRecorded) {
  e2e::Sandbox sandbox;
  const e2e::Process process = sandbox.start({"-config", realPingConfig(sandbox), "-nd"});
  ASSERT_TRUE(e2e::waitFor(
      [&] { return count(process.out(), "Sending ICMP request to ::1...\n") >= 3; }, 20))
      << process.out() << process.err();
  const std::string cycle =
      "Sending ICMP request to 127.0.0.1...\nSending ICMP request to ::1...\n";
  const std::string start = "Staying in foreground..\n" + cycle + cycle + cycle;
  EXPECT_EQ(process.out().substr(0, start.size()), start);

  const std::string log = readFile(sandbox.state("log"));
  EXPECT_EQ(count(log, "KELVO started at: "), 1u) << log;
  EXPECT_EQ(log.find("Connection"), std::string::npos) << log;
  EXPECT_EQ(readFile(sandbox.state("errors")), "");
  EXPECT_EQ(readFile(sandbox.state("tot")), "0\n0\n");
  EXPECT_EQ(readFile(sandbox.state("tot6")), "0\n0\n");
  EXPECT_EQ(readFile(sandbox.state("stat")), "UP\nHas not been down\n\n127.0.0.1\n1\n1\n" +
                                                 sandbox.state("log") + "\n\n::1\n" +
                                                 sandbox.state("log") + "\n\nForeground\n");
}

TEST(RealPing, OutageOfAPrivateLoopbackIsRecordedWhenItBeginsAndEnds) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::RunOptions options;
  options.args = {"-config", realPingConfig(sandbox), "-nd"};
  options.inChild = [] {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) _exit(125);
  };
  const e2e::Process process = sandbox.start(options);
  const std::string log = sandbox.state("log");
  ASSERT_TRUE(e2e::waitFor(
      [&] { return count(process.out(), "Sending ICMP request to ::1...\n") >= 2; }, 20))
      << process.out() << process.err();
  ASSERT_EQ(readFile(log).find("Connection"), std::string::npos) << readFile(log);

  // A ping that gets no reply waits for it about ten seconds; the drop must
  // show within a pause and the probe that finds it.
  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo down"), 0);
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        const std::string text = readFile(log);
        return count(text, "IPv4: Connection down: ") == 1 &&
               count(text, "IPv6: Connection down: ") == 1;
      },
      1 + 12 + 2))
      << readFile(log) << process.out();

  ASSERT_EQ(e2e::inNetworkOf(process.pid, "ip link set lo up"), 0);
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const std::string text = readFile(log);
        // The counter files follow their up records.
        return count(text, "IPv4 connection dropped 1 times.\n") == 1 &&
               count(text, "IPv6 connection dropped: 1 times.\n") == 1 &&
               readFile(sandbox.state("tot")).rfind("1\n", 0) == 0 &&
               readFile(sandbox.state("tot6")).rfind("1\n", 0) == 0;
      },
      2 * (1 + 12) + 2))
      << readFile(log) << process.out();

  // Each family's up record gives its drop's length, and its counter file
  // holds the same seconds as the total.
  const std::string text = readFile(log);
  for (const char* family : {"IPv4", "IPv6"}) {
    const std::string f = family;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        text, found,
        std::regex(f + ": connection up: " + kTime + "\tDown for: 00:00:(\\d\\d)\n\t\t" + f +
                   " Total: 00:00:(\\d\\d)\n")))
        << text;
    EXPECT_EQ(found[1].str(), found[2].str());
    const int seconds = std::stoi(found[1].str());
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 40);
    EXPECT_EQ(readFile(sandbox.state(f == "IPv4" ? "tot" : "tot6")),
              "1\n" + std::to_string(seconds) + "\n");
  }
  // The IPv4 record holds what ping printed, its error output included.
  EXPECT_TRUE(std::regex_search(readFile(sandbox.state("errors")),
                                std::regex("(^|\n)\\[IPv4\\] " + kTime + "[^\n]+\n")))
      << readFile(sandbox.state("errors"));
  EXPECT_TRUE(readFile(sandbox.state("stat")).rfind("UP\n", 0) == 0);
  EXPECT_TRUE(e2e::isRunning(process.pid));
}


// Steps of the wall clock during an outage change neither its duration nor
// the total in the counter file.

long secondsOfDownFor(const std::string& log) {
  static const std::regex line("\tDown for: ([0-9]+):([0-9]+):([0-9]+)\n");
  std::smatch found;
  if (!std::regex_search(log, found, line)) return -1;
  return std::stol(found[1]) * 3600 + std::stol(found[2]) * 60 + std::stol(found[3]);
}

TEST(ClockStep, DurationOfAnOutageIsTheRealOne) {
#ifndef KELVO_CLOCK_SHIFT
  GTEST_SKIP() << "the clock shift library is built on Linux only";
#else
  for (const long step : {-3600L, 3600L}) {
    SCOPED_TRACE(step);
    e2e::Sandbox sandbox;
    const std::string shift = sandbox.root() + "/shift";
    e2e::writeFile(shift, "0\n");
    const std::string config = e2e::writeQuickConfig(
        sandbox, "ip=127.0.0.1\nfbip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.21\n");
    sandbox.setPingStatuses("127.0.0.1", "1\n");
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.env["LD_PRELOAD"] = std::string(KELVO_CLOCK_SHIFT);
    options.env["KELVO_CLOCK_SHIFT_FILE"] = shift;
    // A sanitized kelvo would refuse a library loaded before its runtime.
    options.env["ASAN_OPTIONS"] = std::string("verify_asan_link_order=0");
    const e2e::Process instance = sandbox.start(options);
    const std::string log = sandbox.state("log");
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::contains(e2e::readFile(log), "Connection down"); }))
        << instance.out() << instance.err();
    const auto down = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    e2e::writeFile(shift, std::to_string(step) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sandbox.setPingStatuses("127.0.0.1", "0\n");
    ASSERT_TRUE(e2e::waitFor([&] { return secondsOfDownFor(e2e::readFile(log)) >= 0; }))
        << instance.out();
    const double real = e2e::secondsSince(down);
    ASSERT_TRUE(e2e::stopInstance(sandbox, instance.pid));
    const long recorded = secondsOfDownFor(e2e::readFile(log));
    EXPECT_NEAR(static_cast<double>(recorded), real, 2.0);
    EXPECT_EQ(e2e::readFile(sandbox.state("tot")), "1\n" + std::to_string(recorded) + "\n");
    std::printf("wall clock stepped %+ld s during an outage of %.1f s: Down for %ld s, tot \"%s\"\n",
                step, real, recorded, e2e::readFile(sandbox.state("tot")).c_str());
  }
#endif
}

}  // namespace
