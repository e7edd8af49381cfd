#include "commands/report_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  const std::string page = reportPage(r, settings, "host&<i>");
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<i>")));
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr("host&amp;&lt;i&gt;"));
  EXPECT_THAT(page, HasSubstr("2 lines skipped in /h/&lt;b&gt;history"));
  for (const char* outside : {"src=", "href=", "url(", "@import", "http"})
    EXPECT_THAT(page, Not(HasSubstr(outside))) << outside;
}

TEST(ReportPage, ShowsTheFiguresBarsAndTimeline) {
  scratch::Zone zone("UTC");
  const std::string page = reportPage(figuresWith("192.0.2.1"), Settings(), "host");
  EXPECT_THAT(page, HasSubstr("<td class=\"big\">99.537%</td>"));
  // The day with the outage has its red part, the half-monitored day its
  // grey half; the timeline marks 01:00 to 01:10.
  EXPECT_THAT(page, HasSubstr("<div class=\"dn\" style=\"height:0.694%\"></div>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"un\" style=\"height:50.000%\"></div>"));
  EXPECT_THAT(page, HasSubstr("<div class=\"dn\" style=\"left:4.167%;width:0.694%\"></div>"));
  EXPECT_THAT(page, HasSubstr("The 1 most recent of 3 outages."));
  EXPECT_THAT(page, HasSubstr("<td>1970-01-01 01:00:00 +00:00</td><td>1970-01-01 01:10:00 +00:00</td>"));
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
  const std::string page = reportPage(r, Settings(), "host");
  EXPECT_THAT(page, HasSubstr("<tr><td>IPv4</td><td>1970-01-01 01:00:00 +00:00 \xc2\xb1 11 s</td>"
                              "<td>1970-01-01 01:10:00 +00:00 \xc2\xb1 2 s</td>"));
  const std::string silent =
      "<tr class=\"silent\"><td>IPv4</td><td>1970-01-01 02:00:00 +00:00</td><td>(target "
      "silent)</td><td>00:00:03</td><td>192.0.2.1 silent, fallback answered</td></tr>";
  const size_t later = page.find(silent);
  const size_t outage = page.find("<tr><td>IPv4</td><td>1970-01-01 01:00:00");
  const size_t earlier = page.find("<td>1970-01-01 00:30:00 +00:00</td><td>(target silent)");
  ASSERT_NE(later, std::string::npos) << page;
  EXPECT_LT(later, outage);
  EXPECT_LT(outage, earlier);
  EXPECT_NE(earlier, std::string::npos);
  // Without bounds (a log's outage, an old history) there is no bar.
  EXPECT_THAT(reportPage(figuresWith("192.0.2.1"), Settings(), "host"), Not(HasSubstr("\xc2\xb1 ")));
}

}  // namespace
