#include "commands/export.h"

#include <gtest/gtest.h>

#include "testing/zone.h"

namespace {

using scratch::localTime;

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
  EXPECT_EQ(csvHeader(), "family,start,end,duration,target,fallback,cause\r\n");
  EXPECT_EQ(csvRecord(o), "IPv6,2026-03-29T01:50:00+01:00,2026-03-29T03:10:00+02:00,1200,"
                          "\"a,\"\"b\"\"\",yes,provider\r\n");
  EXPECT_EQ(jsonRecord(o),
            "{\"family\": \"IPv6\", \"start\": \"2026-03-29T01:50:00+01:00\", \"end\": "
            "\"2026-03-29T03:10:00+02:00\", \"duration\": 1200, \"target\": \"a,\\\"b\\\"\", "
            "\"fallback\": true, \"cause\": \"provider\"}");
}

TEST(ExportRecord, AnOpenOutageHasNoEnd) {
  scratch::Zone zone("UTC");
  Outage o = outage(0, 90, "t");
  o.open = true;
  EXPECT_EQ(csvRecord(o), "IPv6,1970-01-01T00:00:00+00:00,,90,t,yes,unknown\r\n");
  EXPECT_NE(jsonRecord(o).find("\"end\": null, \"duration\": 90"), std::string::npos);
}

// A target that a spreadsheet would run as a formula stays text there; the
// JSON record keeps it exactly.
TEST(ExportRecord, CsvCellsThatLookLikeFormulasBeginWithAQuote) {
  scratch::Zone zone("UTC");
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
                                c.cell + ",yes,unknown\r\n")
        << c.target;
    EXPECT_NE(jsonRecord(o).find("\"target\": " + jsonString(c.target) + ","), std::string::npos);
  }
}

TEST(JsonString, KeepsUtf8AndReplacesWhatIsNot) {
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
