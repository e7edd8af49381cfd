/*
 * Holds the quality-line writer and parser to literal lines and to each other, then checks the
 * loss share. The record and withTimes helpers build the figures; without withTimes a record has
 * no times, and the line ends in four empty fields. The tests share no state and touch no files,
 * so their order does not matter.
 */
#include "store/quality_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The times stay 0 and replied stays false whatever received says, so a record meant to carry
// times must go through withTimes.
QualityRecord record(time_t end, Family family, long long seconds, long long sent,
                     long long received) {
  QualityRecord r;
  r.end = end;
  r.family = family;
  r.figures.seconds = seconds;
  r.figures.sent = sent;
  r.figures.received = received;
  return r;
}

// Changes its own copy of the record. Nothing here checks the order of the times, so pass them
// ascending; equal ones are fine, as in 0.047 and 0.047.
QualityRecord withTimes(QualityRecord r, double min, double median, double p95, double max) {
  r.figures.replied = true;
  r.figures.minMs = min;
  r.figures.medianMs = median;
  r.figures.p95Ms = p95;
  r.figures.maxMs = max;
  return r;
}

TEST(QualityLine, ReadsBackAsWritten) {
  const struct {
    QualityRecord record;
    const char* line;
  } cases[] = {
      {withTimes(record(1798712184, Family::ipv4, 301, 300, 297), 11.9004, 12.4, 20.0125, 903),
       "1798712184\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013\t903.000\n"},
      {withTimes(record(1798712185, Family::ipv6, 10, 2, 2), 0.0304, 0.038, 0.047, 0.047),
       "1798712185\tquality\t6\t10\t2\t2\t0.030\t0.038\t0.047\t0.047\n"},
      // No reply in the window: the times are left empty.
      {record(1798712186, Family::ipv4, 300, 60, 0),
       "1798712186\tquality\t4\t300\t60\t0\t\t\t\t\n"},
  };
  for (const auto& c : cases) {
    const std::string line = qualityLine(c.record);
    EXPECT_EQ(line, c.line);
    QualityRecord read;
    // The length is one less than the line's, since the parser wants the line without its line
    // feed.
    ASSERT_TRUE(parseQualityLine(line.data(), line.size() - 1, &read)) << line;
    EXPECT_EQ(read.end, c.record.end);
    EXPECT_EQ(read.family, c.record.family);
    EXPECT_EQ(read.figures.sent, c.record.figures.sent);
    // Times are compared as text because writing rounds them: 11.9004 goes out as 11.900 and reads
    // back as 11.9, which is another double but prints the same line.
    EXPECT_EQ(qualityLine(read), line);
  }
}

// Up to three decimals are read and the writer pads them out, so 1.25 comes back as 1.250. A
// fourth decimal is refused, as 1.0000 in the next test shows.
TEST(QualityLine, TimesWithFewerDecimalsAreRead) {
  const char line[] = "5\tquality\t4\t300\t4\t3\t1\t1.25\t1.5\t2.125";
  QualityRecord read;
  ASSERT_TRUE(parseQualityLine(line, std::strlen(line), &read));
  EXPECT_EQ(qualityLine(read), "5\tquality\t4\t300\t4\t3\t1.000\t1.250\t1.500\t2.125\n");
}

TEST(QualityLine, OtherLinesAndContradictionsAreRefused) {
  const char* const lines[] = {
      "",
      "1798712184\tup\t4\t59\t192.0.2.9",
      "1798712184\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013",
      "1798712184\tquality\t4\t301\t300\t297\t11.900\t12.400\t20.013\t903.000\t",
      "1798712184\tqualityx\t4\t301\t300\t297\t\t\t\t",
      "1798712184\tquality\t5\t301\t300\t297\t\t\t\t",
      "1798712184\tquality\t46\t301\t300\t297\t\t\t\t",
      "-1798712184\tquality\t4\t301\t300\t297\t\t\t\t",
      "1798712184\tquality\t4\t301\t300\t301\t\t\t\t",       // more received than sent
      "1798712184\tquality\t4\t301\t300\t297\t1.000\t\t\t",  // some times only
      "1798712184\tquality\t4\t301\t300\t297\t2.000\t1.000\t3.000\t4.000",  // out of order
      "1798712184\tquality\t4\t301\t300\t297\t1.0000\t1.000\t3.000\t4.000",
      "1798712184\tquality\t4\t301\t300\t297\t1.\t1.000\t3.000\t4.000",
      "1798712184\tquality\t4\t301\t300\t297\t.5\t1.000\t3.000\t4.000",
      "1798712184\tquality\t4\t301\t300\t297\t1e3\t1.000\t3.000\t4.000",
      "1798712184\tquality\t4\t3x1\t300\t297\t\t\t\t",
      "1798712184\tquality\t4\t301\t3000000000000000000\t297\t\t\t\t",
  };
  for (const char* line : lines) {
    QualityRecord read;
    EXPECT_FALSE(parseQualityLine(line, std::strlen(line), &read)) << line;
  }
}

TEST(QualityLine, LostShareOfWhatWasSent) {
  // 300 sent and 200 received leave 100 of 300 lost. The last case, nothing sent, would divide 0
  // by 0 if the function did not treat it apart.
  EXPECT_DOUBLE_EQ(lostShare(record(0, Family::ipv4, 300, 300, 200).figures), 1.0 / 3);
  EXPECT_DOUBLE_EQ(lostShare(record(0, Family::ipv4, 300, 4, 0).figures), 1);
  EXPECT_DOUBLE_EQ(lostShare(record(0, Family::ipv4, 300, 0, 0).figures), 0);
}

}  // namespace
