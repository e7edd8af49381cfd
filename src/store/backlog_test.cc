#include "store/backlog.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/scratch.h"

namespace {

using scratch::readText;
using scratch::writeText;

// Runs body while no file may grow beyond limit bytes: a write past it
// fails as on a full disk.
void withFileLimit(rlim_t limit, const std::function<void()>& body) {
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = limit;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  body();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
}

// A record the disk takes only in part is cut back, so that the next
// record does not continue a torn one; appendRecord keeps it and writes it
// whole, in its place, once the disk takes it.
TEST(AppendRecord, HeldBackWholeUntilTheDiskTakesIt) {
  scratch::Dir dir;
  const std::string log = dir / "log";
  const std::string other = dir / "other";
  writeText(log, "one\n");
  Backlog backlog;
  withFileLimit(10, [&] {
    EXPECT_FALSE(appendToFile(log, "two three\n"));
    EXPECT_FALSE(appendRecord(backlog, log, "down record\n"));
    EXPECT_FALSE(appendRecord(backlog, log, "up record\n"));
    EXPECT_FALSE(appendRecord(backlog, other, "a record of more than ten bytes\n"));
    EXPECT_FALSE(flushBacklog(backlog));
  });
  EXPECT_EQ(readText(log), "one\n");
  EXPECT_EQ(readText(other), "");
  EXPECT_TRUE(appendRecord(backlog, log, "next\n"));
  EXPECT_EQ(readText(log), "one\ndown record\nup record\nnext\n");
  EXPECT_TRUE(flushBacklog(backlog));
  EXPECT_EQ(readText(other), "a record of more than ten bytes\n");
  EXPECT_TRUE(appendRecord(backlog, log, "last\n"));
  EXPECT_EQ(readText(log), "one\ndown record\nup record\nnext\nlast\n");
}

// A disk with less room than the records that wait takes those that fit,
// from the front, each whole; the rest keep their order for later.
TEST(FlushBacklog, WritesTheRecordsThatFitInOrder) {
  scratch::Dir dir;
  const std::string log = dir / "log";
  writeText(log, "one\n");
  Backlog backlog;
  withFileLimit(4, [&] {
    for (const char* record : {"first 10\n", "second 1\n", "third 10\n"})
      EXPECT_FALSE(appendRecord(backlog, log, record));
  });
  withFileLimit(24, [&] { EXPECT_FALSE(flushBacklog(backlog)); });
  EXPECT_EQ(readText(log), "one\nfirst 10\nsecond 1\n");
  withFileLimit(30, [&] { EXPECT_FALSE(appendRecord(backlog, log, "fourth\n")); });
  EXPECT_EQ(readText(log), "one\nfirst 10\nsecond 1\n");
  EXPECT_TRUE(appendRecord(backlog, log, "fifth\n"));
  EXPECT_EQ(readText(log), "one\nfirst 10\nsecond 1\nthird 10\nfourth\nfifth\n");
  EXPECT_TRUE(backlog.waiting.empty());
  EXPECT_TRUE(takeBacklogNotices(backlog).empty());
}

// Past the bound a file's records are lost and counted: the monitor is told
// once when it begins and once, with the count, when the file takes records
// again. Each file has its own bound and its own notices.
TEST(AppendRecord, PastTheBoundRecordsAreCountedAndSaidOnce) {
  scratch::Dir dir;
  const std::string log = dir / "later/log";
  const std::string other = dir / "later/other";
  Backlog backlog;
  for (size_t i = 0; i < kMostWaitingRecords + 5; ++i)
    EXPECT_FALSE(appendRecord(backlog, log, std::to_string(i) + "\n"));
  EXPECT_FALSE(appendRecord(backlog, other, "o\n"));
  std::vector<std::string> notices = takeBacklogNotices(backlog);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "kelvo: " + log + ": 10000 records wait to be written; the ones after "
                        "them are lost until it takes records again\n");
  ASSERT_EQ(mkdir((dir / "later").c_str(), 0700), 0);
  EXPECT_TRUE(flushBacklog(backlog));
  const std::string text = readText(log);
  EXPECT_EQ(text.substr(0, 4), "0\n1\n");
  EXPECT_EQ(text.substr(text.size() - 5), "9999\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10000);
  EXPECT_EQ(readText(other), "o\n");
  notices = takeBacklogNotices(backlog);
  EXPECT_EQ(notices, std::vector<std::string>{"kelvo: " + log +
                                              ": 5 records were lost while it could not be "
                                              "written\n"});
  // At the end what still waits is given up, and said.
  EXPECT_FALSE(appendRecord(backlog, dir / "gone/log", "a\n"));
  EXPECT_FALSE(appendRecord(backlog, dir / "gone/log", "b\n"));
  abandonBacklog(backlog);
  EXPECT_TRUE(backlog.waiting.empty());
  EXPECT_EQ(takeBacklogNotices(backlog),
            std::vector<std::string>{"kelvo: " + dir / "gone/log" +
                                     ": 2 records could not be written before the end\n"});
}

// The history is created for its owner alone, also when it is created late.
TEST(AppendRecord, AFileCreatedLateGetsTheModeItWasAskedFor) {
  scratch::Dir dir;
  const std::string history = dir / "later/history";
  Backlog backlog;
  EXPECT_FALSE(appendRecord(backlog, history, "1\talive\n", 0600));
  ASSERT_EQ(mkdir((dir / "later").c_str(), 0700), 0);
  EXPECT_TRUE(flushBacklog(backlog));
  struct stat info;
  ASSERT_EQ(stat(history.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
