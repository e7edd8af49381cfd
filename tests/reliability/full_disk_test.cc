// The state directory on a file system with no byte left: the monitor goes
// on without spinning, keeps the last whole counters, and catches up when
// space returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace {

// Writes until the file system refuses even one more byte.
long fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return -1;
  std::vector<char> block(65536, 'x');
  long total = 0;
  for (size_t size = block.size(); size > 0; size /= 2) {
    ssize_t written;
    while ((written = write(fd, block.data(), size)) > 0) total += written;
  }
  close(fd);
  return total;
}

std::string counters(const e2e::Sandbox& sandbox) { return e2e::readFile(sandbox.state("tot")); }

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The history's lines of one kind ("up", "down").
size_t historyLines(const std::string& history, const std::string& kind) {
  return occurrences(history, "\t" + kind + "\t");
}

off_t sizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

TEST(FullDisk, MonitorSurvivesAndResumesWhenSpaceReturns) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SmallHome home(sandbox.home(), "512k");
  ASSERT_TRUE(home.mounted()) << "cannot mount a tmpfs: " << std::strerror(errno);
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 100000);
  const std::string config =
      sandbox.writeConfig(rel::fastConfig("1", "0.2", "ip=127.0.0.1\n"));
  const auto started = std::chrono::steady_clock::now();
  const e2e::Process monitor = sandbox.start({"-config", config});

  rel::Counters before;
  ASSERT_TRUE(e2e::waitFor(
      [&] { return rel::parseCounters(counters(sandbox), &before) && before.drops >= 2; }, 30))
      << monitor.out();

  const std::string filler = sandbox.home() + "/filler";
  ASSERT_GT(fill(filler), 0);
  // A replacement the monitor had under way when the disk filled up frees
  // the old file's space once it is renamed into place; take that too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fill(filler);
  struct statvfs disk;
  ASSERT_EQ(statvfs(sandbox.home().c_str(), &disk), 0);
  ASSERT_EQ(disk.f_bavail, 0u);

  const std::string kept = counters(sandbox);
  ASSERT_TRUE(rel::parseCounters(kept, &before)) << kept;
  const std::string statusKept = e2e::readFile(sandbox.state("stat"));
  // The target's probes alone: a drop also asks the gateway.
  const auto targetProbes = [&sandbox] {
    size_t count = 0;
    const std::string calls = sandbox.pingCalls();
    for (size_t at = calls.find(" 127.0.0.1\n"); at != std::string::npos;
         at = calls.find(" 127.0.0.1\n", at + 1))
      ++count;
    return count;
  };
  const size_t callsBefore = targetProbes();
  const auto fullSince = std::chrono::steady_clock::now();
  const double fullSeconds = 5;
  // Several outages come and go while the disk is full; every look at the
  // counter file must find the content it had when the disk filled up.
  std::string changed;
  e2e::waitFor(
      [&] {
        const std::string now = counters(sandbox);
        if (now != kept && changed.empty()) changed = "[" + now + "]";
        return !e2e::isRunning(monitor.pid);
      },
      fullSeconds);
  ASSERT_TRUE(e2e::isRunning(monitor.pid)) << monitor.out().substr(0, 4000);
  EXPECT_EQ(changed, "") << "counter file changed on the full disk from [" << kept << "]";
  const size_t probes = targetProbes() - callsBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fullSince).count();
  EXPECT_LE(probes, static_cast<size_t>(wall) + 2) << "checks faster than the interval";
  EXPECT_GE(probes, 3u) << "monitoring stalled while the disk is full";
  const std::string status = e2e::readFile(sandbox.state("stat"));
  const std::string log = sandbox.state("log");
  EXPECT_NE(rel::snapshotKind(status, {"127.0.0.1", "", "1", "1", log, "", log, ""}), "")
      << "status file torn on the full disk: [" << status << "]";

  ASSERT_EQ(unlink(filler.c_str()), 0);
  rel::Counters after;
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        const std::string now = counters(sandbox);
        return now != kept && rel::parseCounters(now, &after);
      },
      15))
      << "counters not written again after space returned: [" << counters(sandbox) << "]";
  EXPECT_GE(after.seconds, before.seconds);

  e2e::signalOwn(monitor.pid, SIGTERM);
  double cpu = 0;
  EXPECT_EQ(rel::waitExitWithCpu(monitor.pid, 20, &cpu), 0);
  // No drop of the full disk is lost: the counters caught up, and every
  // record held back reached the log whole.
  rel::Counters final4;
  ASSERT_TRUE(rel::parseCounters(counters(sandbox), &final4));
  const std::string text = e2e::readFile(log);
  const size_t upRecords = rel::countLines(text, "IPv4: connection up: ");
  EXPECT_GT(final4.drops, before.drops + 1) << "outages of the full disk not counted";
  EXPECT_EQ(static_cast<size_t>(final4.drops), upRecords);
  const size_t downRecords = rel::countLines(text, "IPv4: Connection down: ");
  EXPECT_TRUE(downRecords == upRecords || downRecords == upRecords + 1)
      << downRecords << " down and " << upRecords << " up records";
  EXPECT_EQ(text.find("Total: 0IPv4"), std::string::npos) << "a record continued a torn one";
  // The history's lines waited like the log's records.
  const std::string history = e2e::readFile(sandbox.state("history"));
  // Each line ends with its mono: none is cut or joined to another.
  EXPECT_EQ(occurrences(history, "\n"), occurrences(history, "\tmono=")) << history;
  EXPECT_EQ(historyLines(history, "up"), upRecords) << history;
  const double life =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Its whole life: the checks with one-second pauses before, during and
  // after the full disk.
  EXPECT_LT(cpu, life * 0.2) << "busy while the disk was full";
  const std::set<std::string> known = {"causes", "errors", "history", "log",
                                       "run",    "stat",   "tot",     "tot6"};
  for (const auto& name : e2e::listDirectory(sandbox.stateDir()))
    EXPECT_TRUE(known.count(name)) << "left behind: " << name;
  std::printf(
      "disk full %.1f s: monitor alive, cpu %.2f s in %.1f s, %zu probes, tot kept \"%ld %ld\" (status "
      "%s), after space returned tot \"%ld %ld\", at the end %ld drops counted of %zu up "
      "records\n",
      wall, cpu, life, probes, before.drops, before.seconds,
      rel::snapshotKind(statusKept, {"127.0.0.1", "", "1", "1", log, "", log, ""}).c_str(),
      after.drops, after.seconds, final4.drops, upRecords);
}

// The lines of text that begin with prefix, each whole.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (text.compare(begin, prefix.size(), prefix) == 0)
      lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// On a full disk every record fails alike. The console says so once per
// file, in the words of the first failure, until that file could be
// written again: before, a quiet monitor flapping at an interval of 0
// printed two lines for the status file and two for the counters at every
// change.
TEST(FullDisk, ConsoleSaysEachFileOnceUntilItCanBeWrittenAgain) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  // Room for what the full disk held back to be written when space returns.
  e2e::SmallHome home(sandbox.home(), "4m");
  ASSERT_TRUE(home.mounted()) << "cannot mount a tmpfs: " << std::strerror(errno);
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 1000000);
  const std::string config = sandbox.writeConfig(rel::fastConfig("0", "-1", "ip=127.0.0.1\n"));
  const e2e::Process monitor = sandbox.start({"-config", config, "-q"});
  rel::Counters counted;
  ASSERT_TRUE(e2e::waitFor(
      [&] { return rel::parseCounters(counters(sandbox), &counted) && counted.drops >= 2; }, 30))
      << monitor.out();

  const std::string filler = sandbox.home() + "/filler";
  const std::set<std::string> firstWords = {
      "Could not remove " + sandbox.state("stat") + "...", "Could not overwrite status file.. ",
      "Could not overwrite " + sandbox.state("tot") + "...",
      "Could not overwrite " + sandbox.state("causes") + "..."};
  const double fullSeconds = 3;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const size_t outFrom = monitor.out().size();
    const size_t errFrom = monitor.err().size();
    ASSERT_GT(fill(filler), 0);
    // A replacement under way when the disk filled up frees the old
    // file's space once it is renamed into place; take that too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fill(filler);
    e2e::waitFor([&] { return !e2e::isRunning(monitor.pid); }, fullSeconds);
    ASSERT_TRUE(e2e::isRunning(monitor.pid));
    const std::string out = monitor.out().substr(outFrom);
    const std::string err = monitor.err().substr(errFrom);
    const size_t changes = rel::countLines(out, "IPv4: ");
    EXPECT_GT(changes, 20u) << "too few changes of state to show anything";
    // Each file said once: the status file in the words of whichever
    // snapshot failed first, the counter files in their own.
    const std::vector<std::string> notes = linesStarting(out, "Could not");
    EXPECT_EQ(notes.size(), 3u) << out.substr(0, 4000);
    for (const std::string& note : notes) EXPECT_TRUE(firstWords.count(note)) << note;
    EXPECT_EQ(rel::countLines(err, ""), 3u) << err.substr(0, 4000);
    std::printf("full disk, round %d: %zu changes of state in %.0f s, %zu lines about files "
                "that cannot be written, %zu on standard error\n",
                round, changes, fullSeconds, notes.size(), rel::countLines(err, ""));

    // Space returns: both files are written again before the next round.
    // A return writes the counters, then the status file, so a second new
    // count follows a status file written in between.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    for (int write = 0; write < 2; ++write) {
      const std::string kept = counters(sandbox);
      ASSERT_TRUE(e2e::waitFor([&] { return counters(sandbox) != kept; }, 15));
    }
  }
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 20), 0);
}

// While the monitor flaps at full speed the disk fills up; then, with the
// line steady again, a little room comes back, less than what waits for
// each file, and later all of it. What waits fills that room in pieces,
// record by record and in order (one write of a file's whole backlog would
// never fit), and in the end the counters, the log, its HTML copy, the
// failed-probe file and the history tell the same outages.
TEST(FullDisk, WhatWaitsIsWrittenInPiecesAndEveryFileAgreesInTheEnd) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SmallHome home(sandbox.home(), "4m");
  ASSERT_TRUE(home.mounted()) << "cannot mount a tmpfs: " << std::strerror(errno);
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 1000000000L);
  // Failed-probe records of some size, so that two seconds of them are far
  // more than the room that comes back.
  e2e::writeFile(sandbox.root() + "/fake/127.0.0.1.out", std::string(300, 'x') + "\n");
  const std::string html = sandbox.state("log.html");
  const std::string config =
      sandbox.writeConfig(rel::fastConfig("0", "-1", "ip=127.0.0.1\nhtmlFile=" + html + "\n"));
  const e2e::Process monitor = sandbox.start({"-config", config});
  rel::Counters counted;
  ASSERT_TRUE(e2e::waitFor(
      [&] { return rel::parseCounters(counters(sandbox), &counted) && counted.drops >= 20; }, 30))
      << monitor.out();

  // The files whose records wait in the backlog, the history among them.
  const std::vector<std::string> appended = {sandbox.state("errors"), sandbox.state("history"),
                                             sandbox.state("log"), html};
  const auto appendedBytes = [&] {
    off_t total = 0;
    for (const std::string& path : appended) total += sizeOf(path);
    return total;
  };
  const std::string filler = sandbox.home() + "/filler";
  ASSERT_GT(fill(filler), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fill(filler);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The line stays up from now on, so that no new record takes the room
  // that comes back; the fake ping may be counting down as it is told.
  const std::string flaps = sandbox.root() + "/fake/127.0.0.1.flaps";
  ASSERT_TRUE(e2e::waitFor([&] {
    sandbox.setPingFlaps("127.0.0.1", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return e2e::readFile(flaps) == "0\n";
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const off_t full = appendedBytes();
  rel::Counters duringFull;
  ASSERT_TRUE(rel::parseCounters(counters(sandbox), &duringFull));

  // 16 KiB of room, far less than two seconds of records at full speed.
  const off_t room = 16384;
  ASSERT_EQ(truncate(filler.c_str(), sizeOf(filler) - room), 0);
  // A write that does not fit is cut back, so a file can look longer for a
  // moment; only what stays counts, the least of many looks.
  e2e::waitFor([&] { return appendedBytes() - full >= room / 2; }, 5);
  off_t written = appendedBytes() - full;
  for (int look = 0; look < 50; ++look) {
    written = std::min(written, appendedBytes() - full);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool pieces = written >= room / 2;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(unlink(filler.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 20), 0) << monitor.err();
  EXPECT_TRUE(pieces) << written << " bytes written in " << room << " bytes of room";

  rel::Counters final4;
  ASSERT_TRUE(rel::parseCounters(counters(sandbox), &final4));
  const std::string log = e2e::readFile(sandbox.state("log"));
  const std::string page = e2e::readFile(html);
  const std::string history = e2e::readFile(sandbox.state("history"));
  const size_t ups = rel::countLines(log, "IPv4: connection up: ");
  const size_t downs = rel::countLines(log, "IPv4: Connection down: ");
  EXPECT_GT(static_cast<long>(ups), duringFull.drops) << "no outage of the full disk reached the log";
  EXPECT_EQ(static_cast<size_t>(final4.drops), ups);
  EXPECT_EQ(occurrences(page, "IPv4: connection up: "), ups);
  EXPECT_EQ(historyLines(history, "up"), ups);
  EXPECT_EQ(historyLines(history, "down"), downs);
  EXPECT_EQ(rel::countLines(e2e::readFile(sandbox.state("errors")), "[IPv4] "), downs);
  EXPECT_EQ(rel::causeSums(e2e::readFile(sandbox.state("causes")), '4').drops, final4.drops);
  EXPECT_TRUE(downs == ups || downs == ups + 1) << downs << " down and " << ups << " up records";
  EXPECT_EQ(monitor.err().find("lost"), std::string::npos) << monitor.err();
  std::printf(
      "disk full 2.0 s while flapping, then %ld KiB of room for what waited: %ld bytes written "
      "in pieces; at the end tot %ld drops, log %zu up records, HTML log %zu, history %zu up "
      "lines, failed-probe records %zu of %zu drops\n",
      static_cast<long>(room / 1024), static_cast<long>(written), final4.drops, ups,
      occurrences(page, "IPv4: connection up: "), historyLines(history, "up"),
      rel::countLines(e2e::readFile(sandbox.state("errors")), "[IPv4] "), downs);
}

}  // namespace
