#include "store/failed_probe_file.h"

#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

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

TEST(AppendFailedProbeRecord, AppendsTimedRecordsOfBothFamilies) {
  scratch::Dir dir;
  const std::string path = dir / "errors";
  const std::string when = "Mon Jan  2 10:00:00 2023\n";
  appendFailedProbeRecord(Family::ipv4, path, when,
                          "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n");
  appendFailedProbeRecord(Family::ipv6, path, when, "cut");
  EXPECT_EQ(scratch::readText(path),
            "[IPv4] Mon Jan  2 10:00:00 2023\n"
            "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n\n"
            "[IPv6] Mon Jan  2 10:00:00 2023\ncut\n");
}

}  // namespace
