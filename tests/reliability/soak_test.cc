// One monitor through five thousand outages: every drop must reach the
// counter file and the log, and the process must not grow while it runs.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace {

struct Footprint {
  int fds = 0;    // other than pipes
  int pipes = 0;
  long rssKiB = 0;
  long dataKiB = 0;
};

// A probe holds its pipe open for most of a cycle once nothing else is
// written, so pipes are counted apart; anything leaked stays in every look.
Footprint measure(pid_t pid) {
  Footprint least{1 << 30, 1 << 30, 1L << 40, 1L << 40};
  for (int i = 0; i < 25; ++i) {
    int pipes = 0;
    const int all = rel::openDescriptors(pid, &pipes);
    least.fds = std::min(least.fds, all - pipes);
    least.pipes = std::min(least.pipes, pipes);
    least.rssKiB = std::min(least.rssKiB, rel::statusKiB(pid, "VmRSS"));
    least.dataKiB = std::min(least.dataKiB, rel::statusKiB(pid, "VmData"));
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return least;
}

// The directories the monitor and the fake ping write into at every cycle,
// in memory while the test runs: the home directory with the log and the
// state files, and the fake ping's own. Every outage makes the monitor
// wait for the disk three times (a new status file at the drop and at the
// return, new counters at the return), and every probe rewrites the fake
// ping's plan: that was a third of the test's time, and more whenever
// something else used the disk. What a crash or a full disk leaves on disk
// is what the crash and full-disk tests look at. The mounts are seen only
// by this process and its children; where they are not permitted, the
// files stay on disk.
class InMemory {
 public:
  explicit InMemory(const std::vector<std::string>& directories) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return;
    for (const std::string& directory : directories) {
      if (mount("tmpfs", directory.c_str(), "tmpfs", 0, "mode=0755") != 0) break;
      mounted_.push_back(directory);
    }
  }
  ~InMemory() {
    for (const std::string& directory : mounted_) umount2(directory.c_str(), MNT_DETACH);
  }
  InMemory(const InMemory&) = delete;
  InMemory& operator=(const InMemory&) = delete;
  size_t mounted() const { return mounted_.size(); }

 private:
  std::vector<std::string> mounted_;
};

long drops(const e2e::Sandbox& sandbox) {
  rel::Counters counters;
  return rel::parseCounters(e2e::readFile(sandbox.state("tot")), &counters) ? counters.drops
                                                                             : -1;
}

TEST(Soak, FiveThousandOutagesLoseNothingAndLeakNothing) {
  KELVO_REQUIRE_LOW_PINT();
  const long outages = 5000;
  e2e::Sandbox sandbox;
  const InMemory inMemory({sandbox.home(), sandbox.root() + "/fake"});
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", outages);
  // Intervals of 0 and a negative packet interval are allowed only in the
  // configuration file and only for root, which is what makes this fast.
  const std::string config =
      sandbox.writeConfig(rel::fastConfig("0", "-1", "ip=127.0.0.1\n"));
  const e2e::Process monitor = sandbox.start({"-config", config});

  ASSERT_TRUE(e2e::waitFor([&] { return drops(sandbox) >= 100; }, 60))
      << "no hundred outages recorded\n"
      << monitor.out().substr(0, 4000);
  const Footprint early = measure(monitor.pid);

  const std::string flaps = sandbox.root() + "/fake/127.0.0.1.flaps";
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        return drops(sandbox) >= outages && e2e::readFile(flaps) == "0\n" &&
               rel::countLines(e2e::readFile(sandbox.state("log")), "\tIPv4 connection dropped") >=
                   static_cast<size_t>(outages);
      },
      600))
      << "stopped at " << drops(sandbox) << " drops";
  const Footprint late = measure(monitor.pid);
  ASSERT_TRUE(e2e::isRunning(monitor.pid));
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 20), 0);

  const std::string log = e2e::readFile(sandbox.state("log"));
  const size_t downRecords = rel::countLines(log, "IPv4: Connection down: ");
  const size_t upRecords = rel::countLines(log, "IPv4: connection up: ");
  rel::Counters counters;
  ASSERT_TRUE(rel::parseCounters(e2e::readFile(sandbox.state("tot")), &counters))
      << e2e::readFile(sandbox.state("tot"));
  EXPECT_EQ(counters.drops, outages);
  EXPECT_EQ(counters.seconds, rel::sumDownFor(log));
  EXPECT_EQ(downRecords, static_cast<size_t>(outages));
  EXPECT_EQ(upRecords, static_cast<size_t>(outages));
  EXPECT_NE(log.find("\tIPv4 connection dropped " + std::to_string(outages) + " times.\n"),
            std::string::npos);
  EXPECT_EQ(rel::countLines(e2e::readFile(sandbox.state("errors")), "[IPv4] "),
            static_cast<size_t>(outages));

  EXPECT_EQ(late.fds, early.fds);
  EXPECT_LE(late.pipes, 1);
#ifndef KELVO_SANITIZED
  // The allocator may round a heap that no longer grows up to a page or so;
  // a leak of even one small block per outage (32 bytes at least) is 160
  // KiB here, per check 320 KiB.
  EXPECT_LE(late.rssKiB, early.rssKiB + 64);
  EXPECT_LE(late.dataKiB, early.dataKiB + 64);
#endif
  const long lost = outages - std::min<long>(counters.drops, static_cast<long>(upRecords));
  std::printf("%ld outages, %ld lost, %ld s down in counter and log, fds %d -> %d, rss %s -> %s, "
              "%zu of 2 directories in memory\n",
              outages, lost, counters.seconds, early.fds, late.fds,
              rel::mib(early.rssKiB).c_str(), rel::mib(late.rssKiB).c_str(),
              inMemory.mounted());
}

}  // namespace
