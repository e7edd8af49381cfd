#include "logs/failed_probes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

const char kNotice[] = "No errors to display. Are you sure your connection has been unavailable?\n";

TEST(FailedProbesTest, ReproducesTheFileOrGivesTheNotice) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    int family;
    std::string expected;
  };
  const std::string entry = "[IPv4] Mon Jan  1 00:00:00 2024\nping: sendto: No route\n";
  const Case cases[] = {
      {std::nullopt, 4, kNotice},
      {"", 6, kNotice},
      {"\n", 4, "\n"},
      {entry, 6, entry},
      {"a\n\n\nb", 4, "a\n\n\nb\n"},
      {std::string("nul\0inside\n", 11), 4, std::string("nul\0inside\n", 11)},
      {entry, 5, kNotice},
  };
  char dir[] = "/tmp/kelvo-err-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/errors";
  for (const Case& c : cases) {
    unlink(path.c_str());
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    testing::internal::CaptureStdout();
    showFailedProbes(path, c.family);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected)
        << "family " << c.family << ", file " << testing::PrintToString(c.content);
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
