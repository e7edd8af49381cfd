#include "commands/report_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "testing/scratch.h"
#include "testing/zone.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ReportFigures figuresWith(const std::string& target) {
  ReportFigures r;
  r.from = 0;
  r.to = 2 * 86400;
  r.unit = PeriodUnit::day;
  FamilyFigures& f = r.families[0];
  f.seen = true;
  f.total.monitored = 86400 + 43200;
  f.total.down = 600;
  f.total.outages = 1;
  f.total.longest = 600;
  f.total.lastOutage = 3600;
  f.periods[0] = f.total;
  f.periods[0].monitored = 86400;
  f.periods[86400].monitored = 43200;
  DaySlots& slots = f.slots[0];
  for (int i = 0; i < kSlotsPerDay; ++i) slots.monitored[i] = 600;
  slots.down[6] = 600;
  Outage o;
  o.start = 3600;
  o.end = 4200;
  o.target = target;
  r.latest.push_back(o);
  r.outagesInRange = 3;
  return r;
}

TEST(ReportPage, EscapesEveryTextAndNeedsNoOtherFile) {
  scratch::Zone zone("UTC");
  Settings settings;
  settings.historyFile = "/h/<b>history";
  ReportFigures r = figuresWith("<script>alert(1)</script>");
  r.notes.skipped = 2;
  r.latest[0].gateway = "<em>g</em>";
  r.latest[0].askedTarget = "<u>t</u>";
  r.hasContract = true;
  r.sla = 99.9;
  r.slaText = "99.9<s>";
  OutageEvidence evidence;
  evidence.found = true;
  evidence.lines = {"PING <script>x</script>", "a & b"};
  const std::string page = reportPage(r, settings, "host&<i>", {evidence});
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<i>")));
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, Not(HasSubstr("<em>")));
  EXPECT_THAT(page, Not(HasSubstr("<u>")));
  EXPECT_THAT(page, Not(HasSubstr("<s>")));
  EXPECT_THAT(page, HasSubstr("<pre>PING &lt;script&gt;x&lt;/script&gt;\na &amp; b\n</pre>"));
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr("host&amp;&lt;i&gt;"));
  EXPECT_THAT(page, HasSubstr("2 lines skipped in /h/&lt;b&gt;history"));
  for (const char* outside : {"src=", "href=", "url(", "@import", "http"})
    EXPECT_THAT(page, Not(HasSubstr(outside))) << outside;
}

TEST(ReportPage, ShowsTheFiguresBarsAndTimeline) {
  scratch::Zone zone("UTC");
  const std::string page = reportPage(figuresWith("192.0.2.1"), Settings(), "host", {});
  EXPECT_THAT(page, HasSubstr("<td class=\"big\">99.537%</td>"));
  // The day with the outage has its red part, on the scale of nines: 10
  // minutes of a day are 2.16 nines, the 57% of five above the green; the
  // half-monitored day has its grey half; the timeline marks 01:00 to 01:10.
  EXPECT_THAT(page, HasSubstr("<div class=\"dn\" style=\"height:56.833%\"></div>"));
  EXPECT_THAT(page, HasSubstr("<span style=\"top:40%\">99.9%</span>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"un\" style=\"height:50.000%\"></div>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"dn\" style=\"left:4.167%;width:0.694%\"></div>"));
  EXPECT_THAT(page, HasSubstr("The 1 most recent of 3 outages."));
  EXPECT_THAT(page, HasSubstr("<td>1970-01-01 01:00:00 +00:00</td><td>1970-01-01 01:10:00 +00:00</td>"));
}

// Two days are named in one line under their bars, one day once.
TEST(ReportPage, DayLabelsStandApart) {
  scratch::Zone zone("UTC");
  ReportFigures r = figuresWith("192.0.2.1");
  EXPECT_THAT(reportPage(r, Settings(), "host", {}),
              HasSubstr("<div class=\"axis\"><span>1970-01-01 to 1970-01-02</span></div>"));
  r.to = 86400;
  EXPECT_THAT(reportPage(r, Settings(), "host", {}),
              HasSubstr("<div class=\"axis\"><span>1970-01-01</span></div>"));
}

// The windows of a day as a band with its lines and the loss under it, on
// a scale above the largest p95; the summary and the day's row have the
// figures; the targets and the way a drop is decided are stated.
TEST(ReportPage, ShowsTheRoundTripBandTheLossAndHowTheLineIsChecked) {
  scratch::Zone zone("UTC");
  ReportFigures r = figuresWith("192.0.2.1");
  FamilyFigures& f = r.families[0];
  const QualityFigures window = {300, 60, 45, true, 10, 20, 40, 80};
  addQualityWindow(&f.quality, window);
  addQualityWindow(&f.qualityPeriods[0], window);
  QualitySlot& slot = f.qualitySlots[0].slots[72];  // 12:00 to 12:10
  slot = {60, 45, true, 10, 80, 40, 20 * 45, 45};
  Settings settings;
  settings.of(Family::ipv4).target = "192.0.2.1";
  settings.of(Family::ipv4).fallback = "<fb>";
  settings.pwait = "2";
  const std::string page = reportPage(r, settings, "host", {});
  EXPECT_THAT(page, HasSubstr("<tr><td>Packet loss</td><td>25.000%</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<tr><td>Round trip p95</td><td>40.0 ms</td></tr>"));
  EXPECT_THAT(page, HasSubstr("the scale runs from 0 to 50 ms"));
  // The band from 80 ms (cut at 50, the top) down to 10 ms; the median at
  // 20 ms and the p95 at 40; a quarter lost.
  EXPECT_THAT(page, HasSubstr("<path class=\"band\" d=\"M720,0.0V0.0H730V38.4H720Z\"/>"));
  EXPECT_THAT(page, HasSubstr("<path class=\"p95\" d=\"M720,9.6V9.6H730\""));
  EXPECT_THAT(page, HasSubstr("<path class=\"med\" d=\"M720,28.8V28.8H730\""));
  EXPECT_THAT(page, HasSubstr("<g class=\"loss\"><rect x=\"720\" y=\"56.8\" width=\"10\" "
                              "height=\"5.2\"/></g>"));
  EXPECT_THAT(page, HasSubstr("<td>25.000%</td><td>20.0 ms</td><td>40.0 ms</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<li>IPv4: target 192.0.2.1, fallback &lt;fb&gt;.</li>"));
  EXPECT_THAT(page, HasSubstr("2 echo requests, 1.0 s apart, to the target, and waits up to 2 s "
                              "for each reply"));
}

// A silent target is listed among the outages in time order, marked
// apart; each bounded edge shows its error bar, rounded up to the second.
TEST(ReportPage, ListsSilentTargetsApartAndEachEdgeWithItsErrorBar) {
  scratch::Zone zone("UTC");
  ReportFigures r = figuresWith("192.0.2.1");
  Outage& o = r.latest.back();
  o.startBounded = true;
  o.startAfter = 3600 * 1000 - 10250;
  o.endBounded = true;
  o.endAfter = 4200 * 1000 - 2000;
  Silence before;
  before.at = 1800;
  before.seconds = 3;
  before.target = "192.0.2.1";
  Silence after = before;
  after.at = 7200;
  r.latestSilences = {before, after};
  r.silencesInRange = 2;
  const std::string page = reportPage(r, Settings(), "host", {});
  EXPECT_THAT(page, HasSubstr("<tr><td>IPv4</td><td>1970-01-01 01:00:00 +00:00 \xc2\xb1 11 s</td>"
                              "<td>1970-01-01 01:10:00 +00:00 \xc2\xb1 2 s</td>"));
  const std::string silent =
      "<tr class=\"silent\"><td>IPv4</td><td>1970-01-01 02:00:00 +00:00</td><td>(target "
      "silent)</td><td>00:00:03</td><td>192.0.2.1 silent, fallback answered</td><td></td></tr>";
  const size_t later = page.find(silent);
  const size_t outage = page.find("<tr><td>IPv4</td><td>1970-01-01 01:00:00");
  const size_t earlier = page.find("<td>1970-01-01 00:30:00 +00:00</td><td>(target silent)");
  ASSERT_NE(later, std::string::npos) << page;
  EXPECT_LT(later, outage);
  EXPECT_LT(outage, earlier);
  EXPECT_NE(earlier, std::string::npos);
  // Without bounds (a log's outage, an old history) there is no bar.
  EXPECT_THAT(reportPage(figuresWith("192.0.2.1"), Settings(), "host", {}), Not(HasSubstr("\xc2\xb1 ")));
}

// The causes, the contract and the evidence: each outage names its cause
// in the list and in its evidence, with the targets and the gateway; the
// contract's months say whether each share met it.
TEST(ReportPage, ShowsCausesContractAndEvidence) {
  scratch::Zone zone("UTC");
  ReportFigures r = figuresWith("203.0.113.1");
  Outage& o = r.latest[0];
  o.cause = Cause::local;
  o.gateway = "192.0.2.1";
  o.askedTarget = "203.0.113.1";
  o.askedFallback = "203.0.113.2";
  o.fallbackAsked = true;
  FamilyFigures& f = r.families[0];
  f.causes[indexOf(Cause::local)] = f.total;
  f.months[0] = {129600, 600, 0};
  r.hasContract = true;
  r.sla = 99.9;
  r.slaText = "99.9";
  OutageEvidence evidence;
  evidence.found = true;
  evidence.lines = {"PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data."};
  evidence.more = 3;
  const std::string page = reportPage(r, Settings(), "host", {evidence});
  EXPECT_THAT(page, HasSubstr("<tr><td>local</td><td>1</td><td>00:10:00</td>"));
  EXPECT_THAT(page, HasSubstr("<td>0</td><td>00:00:00</td>"));
  // 600 s of 129600 is 99.537%: every outage misses 99.9, the provider's
  // share, which has none, meets it.
  EXPECT_THAT(page, HasSubstr("<tr><td>1970-01</td><td>IPv4</td><td>99.537%</td><td "
                              "class=\"missed\">not met</td><td>100.000%</td><td "
                              "class=\"met\">met</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<td>203.0.113.1</td><td>local</td></tr>"));
  EXPECT_THAT(page, HasSubstr("The gateway 192.0.2.1 did not answer either"));
  EXPECT_THAT(page, HasSubstr("<tr><th>Target</th><td>203.0.113.1</td></tr><tr><th>Fallback</th>"
                              "<td>203.0.113.2</td></tr><tr><th>Gateway asked</th><td>192.0.2.1"
                              "</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<pre>PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n</pre>"));
  EXPECT_THAT(page, HasSubstr("And 3 more lines in"));
  EXPECT_THAT(page, HasSubstr("Every 10 s (every 6 s while a connection is down) a check"));
  EXPECT_THAT(page, HasSubstr("decides once where the fault lies, in this order: link when"));
}

// A record belongs to the outage of its family that began last before it,
// within the outage or the time a drop's check may take; at most twenty
// of an outage's lines are kept.
TEST(GatherEvidence, TakesEachRecordForItsOutage) {
  scratch::Zone zone("UTC");
  scratch::Dir dir;
  Settings settings;
  settings.of(Family::ipv4).errfile = dir / "errors";
  settings.of(Family::ipv6).errfile = dir / "errors";
  const auto record = [](const char* tag, time_t when, int lines) {
    std::string text = std::string(tag) + timeText(when);
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
    return text + "\n";
  };
  scratch::writeText(settings.of(Family::ipv4).errfile,
                     "left over\n" + record("[IPv4] ", 500, 2) + record("[IPv4] ", 1003, 3) +
                         record("[IPv6] ", 1004, 25) + record("[IPv4] ", 5000, 1) +
                         record("[IPv4] ", 9000, 1));
  ReportFigures r;
  for (const auto& [family, start] : {std::make_pair(Family::ipv4, 1000),
                                      std::make_pair(Family::ipv6, 1000),
                                      std::make_pair(Family::ipv4, 4000)}) {
    Outage o;
    o.family = family;
    o.start = start;
    o.end = start + 60;
    r.latest.push_back(o);
  }
  const std::vector<OutageEvidence> evidence = gatherEvidence(r, settings);
  ASSERT_EQ(evidence.size(), 3u);
  EXPECT_EQ(evidence[0].lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  EXPECT_EQ(evidence[0].more, 0u);
  EXPECT_EQ(evidence[1].lines.size(), kEvidenceLines);
  EXPECT_EQ(evidence[1].lines.back(), "line 19");
  EXPECT_EQ(evidence[1].more, 5u);
  // The record at 5000 lies past the outage of 4000 and the time its check
  // may take; 500 and 9000 have no outage of their own.
  EXPECT_FALSE(evidence[2].found);
  EXPECT_TRUE(evidence[0].found);
}

}  // namespace
