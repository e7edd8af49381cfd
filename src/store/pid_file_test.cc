#include "store/pid_file.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

class PidFileTest : public ::testing::Test {
 protected:
  std::string pidFile() const { return dir_ / "kelvo.pid"; }
  void writePid(const std::string& text) { scratch::writeText(pidFile(), text); }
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
  EXPECT_EQ(readPidText(dir_ / "absent"), "");
}

TEST_F(PidFileTest, WritingAppendsThisProcessId) {
  writePid("12\n");
  EXPECT_TRUE(writePidFile(pidFile()));
  std::ifstream in(pidFile());
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "12");
  EXPECT_EQ(second, std::to_string(getpid()));
  EXPECT_FALSE(writePidFile(dir_ / "missing/kelvo.pid"));
}

// Zero or a negative id would address a process group, or every process
// the user may signal.
TEST(ParsePid, RefusesTextWithoutAPositiveId) {
  for (const char* text : {"", "0", "-1", "abc", "99999999999", "-0", "2147483648"}) {
    pid_t pid = 77;
    EXPECT_FALSE(parsePid(text, &pid)) << '"' << text << '"';
    EXPECT_EQ(pid, 77) << '"' << text << '"';
  }
  const struct {
    const char* text;
    pid_t expected;
  } accepted[] = {{"1", 1}, {" 7 ", 7}, {"12abc", 12}, {"+42", 42}, {"2147483647", 2147483647}};
  for (const auto& c : accepted) {
    pid_t pid = 0;
    EXPECT_TRUE(parsePid(c.text, &pid)) << '"' << c.text << '"';
    EXPECT_EQ(pid, c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
