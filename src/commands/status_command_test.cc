// The -status command as the option table carries it out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "testing/scratch.h"

namespace {

using scratch::writeText;

// googletest builds a new fixture for each TEST_F, so settings_ and the saved LOGNAME are not
// shared between tests. A test writes one or both files named in SetUp, then compares the text
// report() returns.
class StatusCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv or unsetenv may invalidate getenv's pointer. An
    // empty optional means LOGNAME was unset, which TearDown must restore differently from a
    // variable set to nothing.
    if (const char* name = std::getenv("LOGNAME")) logname_ = name;
    settings_.pidFile = dir_ / "kelvo.pid";
    settings_.statFile = dir_ / "status";
  }
  void TearDown() override {
    if (logname_)
      setenv("LOGNAME", logname_->c_str(), 1);
    else
      unsetenv("LOGNAME");
  }

  // Runs the row's handler and returns what it printed.
  std::string report() {
    const OptionTable table = optionTable();
    const Option* status = nullptr;
    for (size_t i = 0; i < table.count; ++i)
      if (table.rows[i].words[0] && std::strcmp(table.rows[i].words[0], "-status") == 0)
        status = &table.rows[i];
    // Returning "" alone would satisfy a test that expects no output, so the missing row is also
    // recorded as a failure.
    if (!status || !status->handler) {
      ADD_FAILURE() << "no -status row with a handler";
      return "";
    }
    testing::internal::CaptureStdout();
    const Exit exit = status->handler(settings_, CommandLine{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.signal, 0);
    return out;
  }

  scratch::Dir dir_;
  Settings settings_;
  std::optional<std::string> logname_;
};

TEST_F(StatusCommandTest, NamesTheLastIdThenTheLabelledSnapshot) {
  const struct {
    const char* pid;
    const char* status;
    const char* expected;
  } cases[] = {
      {"4242\n", "UP\nNot been down yet\n\n127.0.0.1\n",
       "KELVO is running with PID: 4242\n"
       "Connection is currently: UP\n"
       "Since: Not been down yet\n"
       "Using ip: 127.0.0.1\n"},
      {"4242\n4343\n", "DOWN\n", "KELVO is running with PID: 4343\nConnection is currently: DOWN\n"},
      {"", "", "KELVO is running with PID: \n"},
      {"12\n34", "UP\n", "KELVO is running with PID: 34\nConnection is currently: UP\n"},
  };
  // Both files are rewritten for each case. The last pid line wins, with or without a closing
  // newline: "4242\n4343\n" gives 4343 and "12\n34" gives 34. Blank status lines get no label.
  for (const auto& c : cases) {
    writeText(settings_.pidFile, c.pid);
    writeText(settings_.statFile, c.status);
    EXPECT_EQ(report(), c.expected);
  }
}

TEST_F(StatusCommandTest, WithoutAPidFileTheUserOwnsNoInstance) {
  writeText(settings_.statFile, "UP\n");
  setenv("LOGNAME", "tester", 1);
  EXPECT_EQ(report(), "User 'tester' does not own a running KELVO process.\n");
  // With LOGNAME unset the expected name is known in advance only for root, so other accounts skip
  // this half.
  if (geteuid() == 0) {
    unsetenv("LOGNAME");
    EXPECT_EQ(report(), "User 'root' does not own a running KELVO process.\n");
  }
}

TEST_F(StatusCommandTest, APidFileWithoutAStatusFilePrintsNothing) {
  writeText(settings_.pidFile, "4242\n");
  EXPECT_EQ(report(), "");
}

}  // namespace
