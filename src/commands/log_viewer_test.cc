#include "commands/log_viewer.h"

#include <fcntl.h>
#include <optional>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/scratch.h"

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

const char kNotice[] = "No errors to display. Are you sure your connection has been unavailable?\n";

TEST(ShowFailedProbes, ReproducesTheFileOrGivesTheNotice) {
  const std::string entry = "[IPv4] Mon Jan  1 00:00:00 2024\nping: sendto: No route\n";
  const struct {
    std::optional<std::string> content;  // nullopt: no file
    std::string expected;
  } cases[] = {
      {std::nullopt, kNotice},
      {"", kNotice},
      {"\n", "\n"},
      {entry, entry},
      {"a\n\n\nb", "a\n\n\nb\n"},
      {std::string("nul\0inside\n", 11), std::string("nul\0inside\n", 11)},
  };
  scratch::Dir dir;
  const std::string path = dir / "errors";
  for (const auto& c : cases) {
    unlink(path.c_str());
    if (c.content) scratch::writeText(path, *c.content);
    testing::internal::CaptureStdout();
    showFailedProbes(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected)
        << "file " << testing::PrintToString(c.content);
  }
}

}  // namespace
