/*
 * Checks the text of single CSV and JSON records against expected strings. Each record test first
 * sets a zone, since the local times and the offsets written out depend on it, then fills an
 * outage or a quality window by hand and formats it without passing a clock. Some results are
 * compared whole, others searched for the part at issue. The string test at the end needs no zone
 * and feeds raw bytes to the JSON escaping that the target also goes through.
 */
#include "commands/export.h"

#include <gtest/gtest.h>

#include "testing/zone.h"

namespace {

using scratch::localTime;

// Leaves the cause, the bounds and the open flag at their defaults, which the expected records
// show as "unknown", empty bounds and a written end. A test sets just the fields it is about.
Outage outage(time_t start, time_t end, const std::string& target) {
  Outage o;
  o.family = Family::ipv6;
  o.start = start;
  o.end = end;
  o.target = target;
  o.fallbackAsked = true;
  return o;
}

TEST(ExportRecord, CsvFollowsRfc4180AndJsonEscapes) {
  scratch::Zone zone("Europe/Berlin");
  // Across the change to summer time: 01:50 +01:00 to 03:10 +02:00 is 20 minutes.
  Outage o = outage(localTime(2026, 3, 29, 1, 50), localTime(2026, 3, 29, 3, 10), "a,\"b\"");
  o.cause = Cause::provider;
  EXPECT_EQ(csvHeader(),
            "family,start,end,duration,target,fallback,start_after,end_after,cause\r\n");
  // The comma and the quotes in the target force a quoted cell with each inner quote doubled. The
  // empty fields after "yes" are the two unknown bounds; their separators stay so that the columns
  // line up.
  EXPECT_EQ(csvRecord(o), "IPv6,2026-03-29T01:50:00+01:00,2026-03-29T03:10:00+02:00,1200,"
                          "\"a,\"\"b\"\"\",yes,,,provider\r\n");
  EXPECT_EQ(jsonRecord(o),
            "{\"family\": \"IPv6\", \"start\": \"2026-03-29T01:50:00+01:00\", \"end\": "
            "\"2026-03-29T03:10:00+02:00\", \"duration\": 1200, \"target\": \"a,\\\"b\\\"\", "
            "\"fallback\": true, \"start_after\": null, \"end_after\": null, "
            "\"cause\": \"provider\"}");
}

// The bounds of the edges, to the millisecond, each in the offset of its
// own moment: here the start's before the change to summer time.
TEST(ExportRecord, BoundsOfTheEdgesHaveTheirMilliseconds) {
  scratch::Zone zone("Europe/Berlin");
  // 03:00 +02:00 is the very moment of the change, so a bound less than two seconds earlier still
  // falls under +01:00.
  Outage o = outage(localTime(2026, 3, 29, 3, 0), localTime(2026, 3, 29, 3, 10), "t");
  o.startBounded = true;
  // Bounds count milliseconds: 01:59:00 plus 58250 gives 01:59:58.250. The cast comes before the
  // multiplication, so that the product cannot overflow a narrow time_t.
  o.startAfter = static_cast<long long>(localTime(2026, 3, 29, 1, 59)) * 1000 + 58250;
  o.endBounded = true;
  // 3007 ms before 03:10:00 is 03:09:56.993.
  o.endAfter = static_cast<long long>(o.end) * 1000 - 3007;
  EXPECT_EQ(csvRecord(o), "IPv6,2026-03-29T03:00:00+02:00,2026-03-29T03:10:00+02:00,600,t,yes,"
                          "2026-03-29T01:59:58.250+01:00,2026-03-29T03:09:56.993+02:00,"
                          "unknown\r\n");
  EXPECT_NE(jsonRecord(o).find("\"start_after\": \"2026-03-29T01:59:58.250+01:00\", "
                               "\"end_after\": \"2026-03-29T03:09:56.993+02:00\", "
                               "\"cause\": \"unknown\"}"),
            std::string::npos)
      << jsonRecord(o);
}

TEST(ExportRecord, AnOpenOutageHasNoEnd) {
  scratch::Zone zone("UTC");
  Outage o = outage(0, 90, "t");
  // The end stays set to 90 although it is not written: the duration is still taken from it, 90 -
  // 0.
  o.open = true;
  EXPECT_EQ(csvRecord(o), "IPv6,1970-01-01T00:00:00+00:00,,90,t,yes,,,unknown\r\n");
  EXPECT_NE(jsonRecord(o).find("\"end\": null, \"duration\": 90"), std::string::npos);
}

// A window of line quality: loss as a fraction rounded up, the times as
// the history has them, and nothing for them without replies.
TEST(ExportRecord, QualityWindowsInCsvAndJson) {
  scratch::Zone zone("Europe/Berlin");
  QualitySpan span;
  span.family = Family::ipv4;
  span.start = localTime(2026, 3, 29, 1, 58);
  span.end = localTime(2026, 3, 29, 3, 3);
  // 100 of 300 packets lost is 3333.3 ten-thousandths, rounded up to 3334 and written as 0.3334.
  span.figures = {300, 300, 200, true, 11.9, 12.4, 20.013, 903};
  EXPECT_EQ(qualityCsvHeader(),
            "family,start,end,sent,received,loss,rtt_min,rtt_median,rtt_p95,rtt_max\r\n");
  EXPECT_EQ(qualityCsvRecord(span), "IPv4,2026-03-29T01:58:00+01:00,2026-03-29T03:03:00+02:00,"
                                    "300,200,0.3334,11.900,12.400,20.013,903.000\r\n");
  EXPECT_EQ(qualityJsonRecord(span),
            "{\"family\": \"IPv4\", \"start\": \"2026-03-29T01:58:00+01:00\", \"end\": "
            "\"2026-03-29T03:03:00+02:00\", \"sent\": 300, \"received\": 200, \"loss\": 0.3334, "
            "\"rtt_min\": 11.900, \"rtt_median\": 12.400, \"rtt_p95\": 20.013, "
            "\"rtt_max\": 903.000}");
  // The false flag, not the zero times, is what empties the four cells. A full loss is 10000
  // ten-thousandths, split into 1 and 0000.
  span.figures = {300, 60, 0, false, 0, 0, 0, 0};
  EXPECT_EQ(qualityCsvRecord(span), "IPv4,2026-03-29T01:58:00+01:00,2026-03-29T03:03:00+02:00,"
                                    "60,0,1.0000,,,,\r\n");
  EXPECT_NE(qualityJsonRecord(span).find("\"loss\": 1.0000, \"rtt_min\": null, \"rtt_median\": "
                                         "null, \"rtt_p95\": null, \"rtt_max\": null}"),
            std::string::npos);
  // Rounding up must not turn a window without loss into one with some.
  span.figures = {300, 1000000, 1000000, true, 1, 1, 1, 1};
  EXPECT_NE(qualityCsvRecord(span).find(",1000000,1000000,0.0000,"), std::string::npos);
}

// A target that a spreadsheet would run as a formula stays text there; the
// JSON record keeps it exactly.
TEST(ExportRecord, CsvCellsThatLookLikeFormulasBeginWithAQuote) {
  scratch::Zone zone("UTC");
  // The apostrophe goes in front before quoting is decided, so it lands inside the quotes. A
  // leading tab needs no quotes, a carriage return does. In "a=b" the sign is not first, so
  // nothing changes.
  const struct {
    const char* target;
    const char* cell;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-1+2", "'-1+2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      {"a=b", "a=b"},
      {"192.0.2.1", "192.0.2.1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const Outage o = outage(0, 60, c.target);
    EXPECT_EQ(csvRecord(o), std::string("IPv6,1970-01-01T00:00:00+00:00,1970-01-01T00:01:00+00:00,60,") +
                                c.cell + ",yes,,,unknown\r\n")
        << c.target;
    // The expected text is built with jsonString from the bare target, so an added apostrophe
    // would fail here.
    EXPECT_NE(jsonRecord(o).find("\"target\": " + jsonString(c.target) + ","), std::string::npos);
  }
}

TEST(JsonString, KeepsUtf8AndReplacesWhatIsNot) {
  // A byte that starts no whole sequence is replaced alone and reading resumes at the next one.
  // The cut sequence e2 82 lacks its third byte, so each of its two bytes yields a replacement.
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\n\x7f", "\"tab\\u0009nl\\u000a\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

}  // namespace
