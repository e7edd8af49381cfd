#include "commands/log_viewer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Without a terminal on standard input raw mode cannot be entered; the
// report's standard output part is sent to standard error here so that
// both parts can be matched in order.
TEST(LogViewerTest, RawModeFailsWithItsDiagnosticWhenInputIsNoTerminal) {
  EXPECT_EXIT(
      {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(2, 1);
        const int result = enterRawMode();
        leaveRawMode();
        std::exit(result == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^\ntcgetattr\\(\\) returned -1 for fildes=0\nInappropriate ioctl for device\n$");
}

}  // namespace
