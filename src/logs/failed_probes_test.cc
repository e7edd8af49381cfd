/*
 * Checks that showFailedProbes prints the failed-probe file byte for byte, or the notice when the
 * file is missing or empty or the family is unknown.
 */
#include "logs/failed_probes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "testing/scratch.h"

namespace {

const char kNotice[] = "No errors to display. Are you sure your connection has been unavailable?\n";

TEST(FailedProbesTest, ReproducesTheFileOrGivesTheNotice) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    int family;
    std::string expected;
  };
  const std::string entry = "[IPv4] Mon Jan  1 00:00:00 2024\nping: sendto: No route\n";
  // A last line without a newline gains one, as a, two empty lines and b show. The explicit length
  // of 11 keeps the text after the NUL.
  const Case cases[] = {
      {std::nullopt, 4, kNotice},
      {"", 6, kNotice},
      {"\n", 4, "\n"},
      {entry, 6, entry},
      {"a\n\n\nb", 4, "a\n\n\nb\n"},
      {std::string("nul\0inside\n", 11), 4, std::string("nul\0inside\n", 11)},
      {entry, 5, kNotice},
  };
  scratch::Dir dir;
  const std::string path = dir / "errors";
  for (const Case& c : cases) {
    // The cases share one path, so the previous file must go first.
    unlink(path.c_str());
    if (c.content) scratch::writeText(path, *c.content);
    testing::internal::CaptureStdout();
    showFailedProbes(path, c.family);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected)
        << "family " << c.family << ", file " << testing::PrintToString(c.content);
  }
}

}  // namespace
