#include "store/backlog.h"

#include <signal.h>
#include <sys/resource.h>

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

}  // namespace
