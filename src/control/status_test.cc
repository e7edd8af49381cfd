/*
 * Compares the text of printStatus with what given pid and status files should produce. Each test
 * writes its files into a scratch directory and captures standard output through report. LOGNAME
 * is changed along the way, so the fixture saves it before a test and puts it back afterwards.
 */
#include "control/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/scratch.h"

namespace {

using scratch::writeText;

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* name = std::getenv("LOGNAME")) logname_ = name;
  }
  void TearDown() override {
    // Empty stands for a variable that was not set. It is removed rather than set to an empty
    // string, because userName takes whatever value LOGNAME has, even an empty one.
    if (logname_.empty()) {
      unsetenv("LOGNAME");
    } else {
      setenv("LOGNAME", logname_.c_str(), 1);
    }
  }
  std::string pidFile() const { return dir_ / "kelvo.pid"; }
  std::string statFile() const { return dir_ / "status"; }
  std::string report() {
    testing::internal::CaptureStdout();
    // printStatus ignores its third argument, so the 0 has no effect on the report.
    printStatus(pidFile(), statFile(), 0);
    return testing::internal::GetCapturedStdout();
  }
  scratch::Dir dir_;
  std::string logname_;
};

// Thirteen lines against eleven label positions: the third has no label, and "Foreground" and
// "extra" lie past the table, so ten are shown. The empty lines from the eighth to the eleventh
// still print their labels.
const char kStartSnapshot[] =
    "UP\n"
    "Not been down yet\n"
    "\n"
    "127.0.0.1\n"
    "10\n"
    "6\n"
    "/h/.kelvo/log\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "Foreground\n"
    "extra\n";

TEST_F(StatusTest, LabelsEachLineByItsPosition) {
  const struct {
    const char* pid;
    const char* status;
    const char* expected;
  } cases[] = {
      {"4242\n", kStartSnapshot,
       "KELVO is running with PID: 4242\n"
       "Connection is currently: UP\n"
       "Since: Not been down yet\n"
       "Using ip: 127.0.0.1\n"
       "Using interval: 10\n"
       "Using dinterval: 6\n"
       "Logging to: /h/.kelvo/log\n"
       "HTML duplicating to: \n"
       "Using IPv6 ip: \n"
       "Logging IPv6 connection to: \n"
       "IPv6 log duplicated to: \n"},
      // A short snapshot, its last line without a line feed; several ids.
      {"4242\n4343\n", "DOWN\nMon Jan  1 00:00:00 2024\n\n::1\n3\n2\n/l\n/h\n::1",
       "KELVO is running with PID: 4343\n"
       "Connection is currently: DOWN\n"
       "Since: Mon Jan  1 00:00:00 2024\n"
       "Using ip: ::1\n"
       "Using interval: 3\n"
       "Using dinterval: 2\n"
       "Logging to: /l\n"
       "HTML duplicating to: /h\n"
       "Using IPv6 ip: ::1\n"},
      {"", "", "KELVO is running with PID: \n"},
      {"12\n34", "UP\n", "KELVO is running with PID: 34\nConnection is currently: UP\n"},
  };
  for (const auto& c : cases) {
    writeText(pidFile(), c.pid);
    writeText(statFile(), c.status);
    EXPECT_EQ(report(), c.expected);
  }
}

TEST_F(StatusTest, WithoutAPidFileTheUserOwnsNoInstance) {
  writeText(statFile(), kStartSnapshot);
  setenv("LOGNAME", "tester", 1);
  EXPECT_EQ(report(), "User 'tester' does not own a running KELVO process.\n");
  // Without LOGNAME the name comes from the password database, and only root's is known
  // beforehand.
  if (geteuid() == 0) {
    unsetenv("LOGNAME");
    EXPECT_EQ(report(), "User 'root' does not own a running KELVO process.\n");
  }
}

// The report needs both files, while the line about owning no process depends on the pid file
// alone; this case falls between the two.
TEST_F(StatusTest, APidFileWithoutAStatusFilePrintsNothing) {
  writeText(pidFile(), "4242\n");
  EXPECT_EQ(report(), "");
}

}  // namespace
