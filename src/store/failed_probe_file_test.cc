#include "store/failed_probe_file.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"
#include "testing/zone.h"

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

// Records read back as they were appended: each with its family, its time
// (local, as written) and its lines without the blank one that ends it;
// a line before the first record and a header that is not one are lines
// of no record or of the record before.
TEST(ScanFailedProbeRecords, ReadsTheRecordsAsTheyWereAppended) {
  scratch::Zone zone("Europe/Berlin");
  scratch::Dir dir;
  const std::string path = dir / "errors";
  Backlog backlog;
  scratch::writeText(path, "stray line\n");
  appendFailedProbeRecord(backlog, Family::ipv4, path, "Mon Mar 30 10:00:00 2026\n",
                          "PING 203.0.113.1\n\n--- statistics ---\n");
  appendFailedProbeRecord(backlog, Family::ipv6, path, "Tue Mar 31 10:00:05 2026\n",
                          "[IPv6] not a time\n");
  appendFailedProbeRecord(backlog, Family::ipv4, path, "Wed Apr  1 09:59:59 2026\n", "");
  std::vector<FailedProbeRecord> records;
  ASSERT_TRUE(scanFailedProbeRecords(path, 2, [&](const FailedProbeRecord& record) {
    records.push_back(record);
  }));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].family, Family::ipv4);
  EXPECT_EQ(records[0].when, scratch::localTime(2026, 3, 30, 10, 0));
  EXPECT_EQ(records[0].lines, (std::vector<std::string>{"PING 203.0.113.1", ""}));
  EXPECT_EQ(records[0].lineCount, 3u);
  EXPECT_EQ(records[1].family, Family::ipv6);
  EXPECT_EQ(records[1].when, scratch::localTime(2026, 3, 31, 10, 0) + 5);
  EXPECT_EQ(records[1].lines, std::vector<std::string>{"[IPv6] not a time"});
  EXPECT_EQ(records[2].when, scratch::localTime(2026, 4, 1, 9, 59) + 59);
  EXPECT_TRUE(records[2].lines.empty());
  EXPECT_EQ(records[2].lineCount, 0u);
  // A missing file holds no record.
  records.clear();
  EXPECT_TRUE(scanFailedProbeRecords(dir / "none", 2, [&](const FailedProbeRecord& record) {
    records.push_back(record);
  }));
  EXPECT_TRUE(records.empty());
}

}  // namespace
