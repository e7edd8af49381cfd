#include "control/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "testing/scratch.h"

namespace {

class PidFileTest : public ::testing::Test {
 protected:
  std::string pidFile() const { return dir_ / "kelvo.pid"; }
  void writePid(const std::string& text) { scratch::writeText(pidFile(), text); }
  bool pidFileExists() const { return scratch::exists(pidFile()); }
  scratch::Dir dir_;
};

TEST_F(PidFileTest, TheLastLineCounts) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {"", ""},         {"12\n", "12"}, {"12\n34\n", "34"},
      {"12\n34", "34"}, {"12\n\n", ""}, {" 7 \n", " 7 "},
  };
  for (const auto& c : cases) {
    writePid(c.content);
    EXPECT_EQ(readPidText(pidFile()), c.expected) << '"' << c.content << '"';
  }
}

TEST_F(PidFileTest, WritingAppendsThisProcessId) {
  writePid("12\n");
  writePidFile(pidFile());
  std::ifstream in(pidFile());
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "12");
  EXPECT_EQ(second, std::to_string(getpid()));
}

// Zero or a negative id would address a process group, or every process
// the user may signal; such a file is only ever removed.
TEST_F(PidFileTest, TextWithoutAPositiveIdIsNeverSignalled) {
  for (const char* text : {"", "0\n", "-1\n", "abc\n", "99999999999\n", "12\n-0\n"}) {
    for (int signal : {SIGTERM, SIGUSR1}) {
      writePid(text);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_FALSE(signalRunningInstance(pidFile(), false, signal, dir_ / "status"));
      const std::string out = testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(out, "") << '"' << text << '"';
      EXPECT_EQ(err, "kelvo: " + pidFile() + " does not hold a valid process id\n");
      EXPECT_FALSE(pidFileExists()) << '"' << text << '"';
    }
  }
}

}  // namespace
