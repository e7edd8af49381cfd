#include "store/failed_probe_file.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace {

TEST(AppendFailedProbeRecord, AppendsTimedRecordsOfBothFamilies) {
  scratch::Dir dir;
  const std::string path = dir / "errors";
  const std::string when = "Mon Jan  2 10:00:00 2023\n";
  Backlog backlog;
  appendFailedProbeRecord(backlog, Family::ipv4, path, when,
                          "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n");
  appendFailedProbeRecord(backlog, Family::ipv6, path, when, "cut");
  EXPECT_EQ(scratch::readText(path),
            "[IPv4] Mon Jan  2 10:00:00 2023\n"
            "PING 127.0.0.1\nno answer\nPING fallback\nno answer\n\n"
            "[IPv6] Mon Jan  2 10:00:00 2023\ncut\n");
}

}  // namespace
