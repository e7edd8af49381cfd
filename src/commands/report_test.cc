#include "commands/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/time_text.h"
#include "testing/scratch.h"
#include "testing/zone.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using scratch::localTime;
using scratch::writeText;

struct Home {
  scratch::Dir dir;
  Settings settings;
  Home() : settings(defaultSettings(dir.path, dir.path)) {
    mkdir(settings.stateDir.c_str(), 0700);
  }
  ReportFigures gather(ReportRange range = {}, size_t keep = 0) {
    ReportFigures figures;
    Failure error;
    EXPECT_TRUE(gatherReport(settings, range, keep, false, &figures, &error)) << error.text;
    return figures;
  }
};

std::string t(time_t when) { return std::to_string(static_cast<long long>(when)); }

const PeriodFigures& ipv4Total(const ReportFigures& r) { return r.families[0].total; }

// Two runs with a gap between them: the gap is neither up nor down, and a
// run that ended without a stop (a power cut) ends at its last line, an
// outage open then with it.
TEST(GatherReport, TimeWithoutAMonitorIsUnmonitored) {
  Home home;
  writeText(home.settings.historyFile,
            "1000\tstart\t4\tt\n"
            "1100\tdown\t4\tt\tno\n"
            "1160\tup\t4\t60\tt\n"
            "2000\tstop\tTERM\n"
            "5000\tstart\t4\tt\n"
            "5500\talive\n"
            "5600\tdown\t4\tt\tno\n"
            "5900\talive\n"
            "9000\tstart\t4\tt\n"
            "9100\tstop\tTERM\n");
  const ReportFigures r = home.gather({}, 10);
  EXPECT_EQ(r.from, 1000);
  EXPECT_EQ(r.to, 9100);
  EXPECT_EQ(ipv4Total(r).monitored, 1000 + 900 + 100);
  EXPECT_EQ(ipv4Total(r).down, 60 + 300);
  EXPECT_EQ(ipv4Total(r).outages, 2);
  EXPECT_EQ(ipv4Total(r).longest, 300);
  EXPECT_EQ(ipv4Total(r).lastOutage, 5600);
  ASSERT_EQ(r.latest.size(), 2u);
  EXPECT_FALSE(r.latest[0].open);
  EXPECT_TRUE(r.latest[1].open);
  EXPECT_EQ(r.latest[1].end, 5900);
  EXPECT_FALSE(r.families[1].seen);
  EXPECT_EQ(r.notes.skipped, 0);
  const std::string text = reportText(r, home.settings);
  EXPECT_THAT(text, HasSubstr("monitored                         00:33:20\n"));
  EXPECT_THAT(text, HasSubstr("unmonitored                       01:41:40\n"));
  EXPECT_THAT(text, HasSubstr("availability                       82.000%\n"));
}

// The hours a machine slept are watched by nobody: neither up nor down.
TEST(GatherReport, TimeAsleepIsUnmonitored) {
  Home home;
  writeText(home.settings.historyFile,
            "1000\tstart\t4\tt\n"
            "1100\tdown\t4\tt\tno\n"
            "1200\tup\t4\t100\t-\n"
            "1200\tsleep\t3600\n"
            "4900\tstop\tTERM\n");
  const ReportFigures r = home.gather({}, 10);
  EXPECT_EQ(ipv4Total(r).monitored, 200 + 100);
  EXPECT_EQ(ipv4Total(r).down, 100);
  EXPECT_EQ(ipv4Total(r).outages, 1);
  EXPECT_EQ(r.notes.skipped, 0);
}

TEST(GatherReport, EventsThatDoNotFitTheRunAreSkippedAndCounted) {
  Home home;
  writeText(home.settings.historyFile,
            "50\talive\n"              // before any start
            "100\tstart\t4\tt\n"
            "150\tup\t4\t10\tt\n"      // up without a down
            "160\tdown\t6\tt\tno\n"    // a family the run does not watch
            "170\tdown\t4\tt\tno\n"
            "175\tdown\t4\tt\tno\n"    // down twice
            "200\tup\t4\t30\tt\n"
            "190\talive\n"             // older than the line before
            "300\tstop\tTERM\n"
            "310\tstop\tTERM\n");      // a stop without a run
  const ReportFigures r = home.gather();
  EXPECT_EQ(r.notes.skipped, 6);
  EXPECT_EQ(ipv4Total(r).outages, 1);
  EXPECT_EQ(ipv4Total(r).down, 30);
  EXPECT_THAT(reportText(r, home.settings),
              HasSubstr("6 lines skipped in " + home.settings.historyFile));
}

// A silent target is counted beside the outages, per period, and is no
// outage; the edges carry their bounds, counted back from the outage as
// the report has it, and none reaches before the run's start.
TEST(GatherReport, SilentTargetsAreCountedApartAndEdgesKeepTheirBounds) {
  scratch::Zone zone("UTC");
  Home home;
  writeText(home.settings.historyFile,
            "86000\tstart\t4\tt\tmono=0\n"
            "86100\tsilent\t4\tt\t3\tmono=100\n"
            "86500\tsilent\t4\tt\t2\tmono=500\n"
            "86600\tdown\t4\tt\tyes\tafter=86588.500\tmono=600\n"
            "86660\tup\t4\t60\tt\tdrops=1\ttotal=60\trundrops=1\tafter=86657.001\tmono=660\n"
            "86700\tdown\t4\tt\tyes\tafter=1.000\tmono=700\n"
            "86760\tup\t4\t60\tt\tmono=760\n"
            "86900\tsilent\t4\tt\t3\tmono=900\n"
            "87000\tstop\tTERM\tmono=1000\n");
  ReportRange range;
  range.unit = PeriodUnit::day;
  const ReportFigures r = home.gather(range, 10);
  EXPECT_EQ(ipv4Total(r).silent, 3);
  EXPECT_EQ(ipv4Total(r).outages, 2);
  EXPECT_EQ(ipv4Total(r).down, 120);
  EXPECT_EQ(r.families[0].periods.at(0).silent, 1);
  EXPECT_EQ(r.families[0].periods.at(86400).silent, 2);
  ASSERT_EQ(r.latestSilences.size(), 3u);
  EXPECT_EQ(r.latestSilences[0].at, 86100);
  EXPECT_EQ(r.latestSilences[0].seconds, 3);
  ASSERT_EQ(r.latest.size(), 2u);
  EXPECT_TRUE(r.latest[0].startBounded);
  EXPECT_EQ(r.latest[0].startAfter, 86588500);
  EXPECT_TRUE(r.latest[0].endBounded);
  EXPECT_EQ(r.latest[0].endAfter, 86657001);
  EXPECT_EQ(r.latest[1].startAfter, 86000000);
  EXPECT_FALSE(r.latest[1].endBounded);
  const std::string text = reportText(r, home.settings);
  EXPECT_THAT(text, HasSubstr("\noutages                                  2\n"
                              "target silent                            3\n"));
  EXPECT_THAT(text, HasSubstr("day         monitored unmonitored outages       down    longest "
                              "available silent     loss   rtt p50   rtt p95\n"));
  EXPECT_THAT(text, HasSubstr("1970-01-01   00:06:40    00:00:00       0   00:00:00   00:00:00  "
                              "100.000%      1        -         -         -\n"
                              "1970-01-02   00:10:00    00:00:00       2   00:02:00   00:01:00   "
                              "80.000%      2        -         -         -\n"));
}

// An outage across midnight is split at it; a day of 23 hours is a whole
// day with 23 hours monitored.
TEST(GatherReport, PeriodsSplitOutagesAndKeepTheirTrueLength) {
  scratch::Zone zone("Europe/Berlin");
  Home home;
  const time_t start = localTime(2026, 3, 28, 12);
  const time_t midnight = localTime(2026, 3, 29);
  const time_t end = localTime(2026, 3, 30, 12);
  writeText(home.settings.historyFile,
            t(start) + "\tstart\t4,6\tt\n" +
            t(midnight - 600) + "\tdown\t4\tt\tno\n" +
            t(midnight + 1200) + "\tup\t4\t1800\tt\n" +
            t(end) + "\tstop\tTERM\n");
  ReportRange range;
  range.unit = PeriodUnit::day;
  const ReportFigures r = home.gather(range);
  const auto& days = r.families[0].periods;
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days.at(localTime(2026, 3, 28)).down, 600);
  EXPECT_EQ(days.at(midnight).down, 1200);
  EXPECT_EQ(days.at(midnight).monitored, 23 * 3600);
  EXPECT_EQ(days.at(midnight).outages, 1);
  EXPECT_EQ(days.at(localTime(2026, 3, 28)).outages, 1);
  EXPECT_EQ(ipv4Total(r).outages, 1);
  EXPECT_EQ(ipv4Total(r).longest, 1800);
  EXPECT_EQ(ipv4Total(r).monitored, end - start);
  EXPECT_EQ(end - start, 47 * 3600);
  const std::string text = reportText(r, home.settings);
  EXPECT_THAT(text, HasSubstr("IPv4 by day\n"));
  EXPECT_THAT(text, HasSubstr(
      "2026-03-29   23:00:00    00:00:00       1   00:20:00   00:20:00   98.550%      0"
      "        -         -         -\n"));
  EXPECT_THAT(text, HasSubstr(
      "2026-03-29   23:00:00    00:00:00       0   00:00:00   00:00:00  100.000%      0"
      "        -         -         -\n"));
}

std::string qualityLine(time_t end, int family, long long sent, long long received,
                        const char* times) {
  return t(end) + "\tquality\t" + std::to_string(family) + "\t300\t" + std::to_string(sent) +
         "\t" + std::to_string(received) + "\t" + times + "\n";
}

// A window counts where its middle lies: the one that ends two minutes
// after midnight counts for the day before. The loss is of all packets
// sent; the median that of the windows' medians weighed by their replies,
// the p95 the largest of a window.
TEST(GatherReport, QualityLinesGiveLossAndRoundTripsOfTheRangeAndItsDays) {
  scratch::Zone zone("Europe/Berlin");
  Home home;
  const time_t midnight = localTime(2026, 3, 29);
  writeText(home.settings.historyFile,
            t(midnight - 12 * 3600) + "\tstart\t4\tt\n" +
            qualityLine(midnight - 120, 4, 100, 90, "10.000\t12.000\t20.000\t30.000") +
            qualityLine(midnight + 120, 4, 100, 100, "10.000\t14.000\t18.000\t22.000") +
            qualityLine(midnight + 250, 6, 100, 0, "\t\t\t") +  // a family not watched
            qualityLine(midnight + 600, 4, 100, 50, "40.000\t50.000\t60.000\t70.000") +
            t(midnight + 12 * 3600) + "\tstop\tTERM\n");
  ReportRange range;
  range.unit = PeriodUnit::day;
  const ReportFigures r = home.gather(range);
  EXPECT_EQ(r.notes.skipped, 1);
  const QualityFigures all = qualityPeriodFigures(r.families[0].quality);
  EXPECT_EQ(all.sent, 300);
  EXPECT_EQ(all.received, 240);
  EXPECT_DOUBLE_EQ(all.medianMs, 14);
  EXPECT_DOUBLE_EQ(all.p95Ms, 60);
  const std::string text = reportText(r, home.settings);
  EXPECT_THAT(text, HasSubstr("\npacket loss                        20.000%\n"
                              "round trip median                  14.0 ms\n"
                              "round trip p95                     60.0 ms\n"));
  EXPECT_THAT(text, HasSubstr("  loss   rtt p50   rtt p95\n2026-03-28"));
  EXPECT_THAT(text, HasSubstr("100.000%      0   5.000%   14.0 ms   20.0 ms\n2026-03-29"));
  EXPECT_THAT(text, HasSubstr("100.000%      0  50.000%   50.0 ms   60.0 ms\n"));

  range.hasSince = true;
  range.since = midnight;
  const QualityFigures after = qualityPeriodFigures(home.gather(range).families[0].quality);
  EXPECT_EQ(after.sent, 100);
  EXPECT_EQ(after.received, 50);
}

// Without quality lines the rows say so.
TEST(ReportText, QualityWithoutWindowsOrRepliesIsADash) {
  Home home;
  writeText(home.settings.historyFile,
            "1000\tstart\t4,6\tt\n" + qualityLine(1300, 6, 60, 0, "\t\t\t") +
                "2000\tstop\tTERM\n");
  const std::string text = reportText(home.gather(), home.settings);
  EXPECT_THAT(text, HasSubstr("\npacket loss                              -"
                              "                    100.000%\n"
                              "round trip median                        -"
                              "                           -\n"));
}

// -since and -until cut the runs and the outages at the bounds; the time
// in the range that no run covers is unmonitored.
TEST(GatherReport, BoundsCutRunsAndOutages) {
  Home home;
  writeText(home.settings.historyFile,
            "1000\tstart\t4\tt\n"
            "1900\tdown\t4\tt\tno\n"
            "2100\tup\t4\t200\tt\n"
            "3000\tstop\tTERM\n");
  ReportRange range;
  range.hasSince = range.hasUntil = true;
  range.since = 2000;
  range.until = 4000;
  const ReportFigures r = home.gather(range);
  EXPECT_EQ(ipv4Total(r).monitored, 1000);
  EXPECT_EQ(ipv4Total(r).down, 100);
  EXPECT_EQ(r.to - r.from, 2000);
  range.since = 3500;
  EXPECT_FALSE(home.gather(range).families[0].seen);
}

std::string logUp(const char* family, time_t when, const char* downFor) {
  return std::string(family) + ": connection up: " + timeText(when) + "\tDown for: " + downFor +
         "\n\t\t" + family + " Total: 00:00:00\n\t" + family + " connection dropped 1 times.\n";
}

std::string banner(time_t when, bool ipv6) {
  return "\n---------------------\nKELVO started at: " + timeText(when) +
         "Running on host\nUsing IPv4 target(s): 192.0.2.1 & \n" +
         (ipv6 ? "Using IPv6 target(s): ::1 & \n" : "") + "---------------------\n\n";
}

// A log of an earlier version, turned once, gives the time before the
// history; what the log says after the history began is the history's. A
// run of the logs lasts from its banner to its last record, and its
// outages name the banner's target.
TEST(GatherReport, PlainLogsGiveTheTimeBeforeTheHistory) {
  scratch::Zone zone("Europe/Berlin");
  Home home;
  const time_t first = localTime(2026, 3, 1, 8);
  const time_t second = localTime(2026, 3, 2, 8);
  const time_t historyStart = localTime(2026, 3, 3, 8);
  writeText(home.settings.of(Family::ipv4).logFile + ".0",
            banner(first, false) + "IPv4: Connection down: " + timeText(first + 100) +
                logUp("IPv4", first + 160, "00:01:00"));
  writeText(home.settings.of(Family::ipv4).logFile,
            "\n---------------------\nKELVO logfile turned at: " + timeText(second - 10) +
                "---------------------\n\n" + banner(second, true) +
                logUp("IPv6", second + 3600, "01:00:00") +
                logUp("IPv4", historyStart + 500, "00:00:30"));
  writeText(home.settings.historyFile,
            t(historyStart) + "\tstart\t4\tt\n" + t(historyStart + 470) + "\tdown\t4\tt\tno\n" +
                t(historyStart + 500) + "\tup\t4\t30\tt\n" + t(historyStart + 1000) +
                "\tstop\tTERM\n");
  const ReportFigures r = home.gather({}, 10);
  EXPECT_EQ(r.from, first);
  EXPECT_EQ(ipv4Total(r).monitored, 160 + 3600 + 1000);
  EXPECT_EQ(ipv4Total(r).outages, 2);
  EXPECT_EQ(ipv4Total(r).down, 90);
  EXPECT_EQ(r.families[1].total.monitored, 3600);
  EXPECT_EQ(r.families[1].total.down, 3600);
  ASSERT_EQ(r.latest.size(), 3u);
  EXPECT_TRUE(r.latest[0].fromLog);
  EXPECT_EQ(r.latest[0].target, "192.0.2.1");
  EXPECT_FALSE(r.latest[0].fallbackAsked);
  EXPECT_EQ(r.latest[1].target, "::1");
  EXPECT_FALSE(r.latest[2].fromLog);
  EXPECT_TRUE(r.notes.logs);
  EXPECT_EQ(r.notes.logsUntil, second + 3600);
  EXPECT_THAT(reportText(r, home.settings),
              HasSubstr("Until 2026-03-02 09:00:00 +01:00 the times come from the plain logs"));
}

// The run that began the history wrote its banner into the log too, and
// its records there carry the wall clock: stepped back an hour, they look
// older than the history. From that banner on the log is left to the
// history.
TEST(GatherReport, TheLogOfTheRunsOfTheHistoryIsNotReadWhateverItsDates) {
  scratch::Zone zone("UTC");
  Home home;
  const time_t before = 1000000;
  const time_t start = 2000000;
  writeText(home.settings.of(Family::ipv4).logFile,
            banner(before, false) + "IPv4: Connection down: " + timeText(before + 50) +
                logUp("IPv4", before + 60, "00:00:10") + banner(start - 1, false) +
                "IPv4: Connection down: " + timeText(start + 100 - 3600) +
                logUp("IPv4", start + 130 - 3600, "00:00:30"));
  writeText(home.settings.historyFile,
            t(start) + "\tstart\t4\tt\tmono=0\n" + t(start + 100 - 3600) +
                "\tdown\t4\tt\tno\tmono=100\n" + t(start + 130 - 3600) +
                "\tup\t4\t30\tt\tmono=130\n" + t(start + 200 - 3600) + "\tstop\tTERM\tmono=200\n");
  const ReportFigures r = home.gather({}, 10);
  EXPECT_EQ(ipv4Total(r).outages, 2);
  EXPECT_EQ(ipv4Total(r).down, 10 + 30);
  EXPECT_EQ(ipv4Total(r).monitored, 60 + 200);
  EXPECT_EQ(r.notes.skipped, 0);
  EXPECT_EQ(r.notes.logsUntil, before + 60);
  ASSERT_EQ(r.latest.size(), 2u);
  EXPECT_EQ(r.latest[1].start, start + 100);
}

// An outage longer than the run that measured it is no outage of it; the
// line is skipped as if it were not there, and the next return ends the
// outage. A sleep that would end in the far future is skipped too, so that
// the report's days stay few.
TEST(GatherReport, HostileLengthsAreSkippedAndCounted) {
  scratch::Zone zone("UTC");
  Home home;
  writeText(home.settings.historyFile,
            "100000\tstart\t4\tt\tmono=0\n"
            "100010\tdown\t4\tt\tno\tmono=10\n"
            "100020\tup\t4\t5000\tt\tmono=20\n"
            "100030\tup\t4\t20\tt\tmono=30\n"
            "100040\tsleep\t999999999999999999\tmono=40\n"
            "100050\tup\t4\t999999999999999999\tt\tmono=50\n"
            "100100\tstop\tTERM\tmono=100\n");
  ReportRange range;
  range.unit = PeriodUnit::day;
  const ReportFigures r = home.gather(range, 10);
  EXPECT_EQ(r.notes.skipped, 3);
  EXPECT_EQ(ipv4Total(r).outages, 1);
  EXPECT_EQ(ipv4Total(r).down, 20);
  EXPECT_EQ(ipv4Total(r).monitored, 100);
  EXPECT_EQ(r.families[0].periods.size(), 1u);
  EXPECT_EQ(r.to, 100100);
}

TEST(GatherReport, NothingToReadSaysSo) {
  Home home;
  const ReportFigures r = home.gather();
  EXPECT_THAT(reportText(r, home.settings), HasSubstr("No monitored time"));
}

// Each outage is counted under the cause its down line names (one without
// any under unknown), with the targets of its drop; with a contract, each
// month is measured twice, every outage and only the provider's share.
TEST(GatherReport, CausesAndTheContractPerMonth) {
  scratch::Zone zone("UTC");
  Home home;
  home.settings.sla = "99.863";
  const time_t march = localTime(2026, 3, 1);
  const time_t april = localTime(2026, 4, 1);
  const auto outage = [](time_t at, char family, const char* target, const char* tags,
                         long long seconds) {
    return t(at) + "\tdown\t" + family + "\t" + target + "\tyes" + tags + "\n" +
           t(at + seconds) + "\tup\t" + family + "\t" + std::to_string(seconds) + "\t" +
           target + "\n";
  };
  writeText(home.settings.historyFile,
            t(march) + "\tstart\t4,6\t203.0.113.1,203.0.113.2,2001:db8::1,2001:db8::2\n" +
                outage(march + 86400, '4', "203.0.113.1", "\tcause=provider\tgateway=192.0.2.1",
                       3600) +
                outage(march + 2 * 86400, '4', "203.0.113.1", "\tcause=local", 60) +
                outage(march + 3 * 86400, '4', "203.0.113.1", "", 30) +
                outage(march + 4 * 86400, '6', "2001:db8::1", "\tcause=dns", 120) +
                outage(april + 3600, '4', "203.0.113.1", "\tcause=provider", 100) +
                t(april + 86400) + "\tstop\tTERM\n");
  const ReportFigures r = home.gather({}, 10);
  const FamilyFigures& v4 = r.families[0];
  EXPECT_EQ(v4.causes[indexOf(Cause::provider)].outages, 2);
  EXPECT_EQ(v4.causes[indexOf(Cause::provider)].down, 3700);
  EXPECT_EQ(v4.causes[indexOf(Cause::local)].down, 60);
  EXPECT_EQ(v4.causes[indexOf(Cause::unknown)].outages, 1);
  EXPECT_EQ(r.families[1].causes[indexOf(Cause::dns)].down, 120);
  ASSERT_EQ(r.latest.size(), 5u);
  EXPECT_EQ(r.latest[0].gateway, "192.0.2.1");
  EXPECT_EQ(r.latest[0].askedTarget, "203.0.113.1");
  EXPECT_EQ(r.latest[0].askedFallback, "203.0.113.2");
  EXPECT_EQ(r.latest[3].askedFallback, "2001:db8::2");
  ASSERT_TRUE(r.hasContract);
  EXPECT_EQ(v4.months.at(march).monitored, 31 * 86400);
  EXPECT_EQ(v4.months.at(march).down, 3690);
  EXPECT_EQ(v4.months.at(march).providersDown, 3600);

  const std::string text = reportText(r, home.settings);
  EXPECT_THAT(text, HasSubstr("\nOutages and down time by cause\n"
                              "                                      IPv4                        IPv6\n"
                              "link                           0, 00:00:00                 0, 00:00:00\n"
                              "local                          1, 00:01:00                 0, 00:00:00\n"
                              "dns                            0, 00:00:00                 1, 00:02:00\n"
                              "provider                       2, 01:01:40                 0, 00:00:00\n"
                              "unknown                        1, 00:00:30                 0, 00:00:00\n"));
  // March: 3690 s of 31 days is 99.862% (not met), the provider's 3600 s
  // 99.865% (met); April's 100 s of a day 99.884%.
  EXPECT_THAT(text, HasSubstr("\nAgainst the contract's 99.863% per month\n"
                              "month    family every outage         provider's share (provider, "
                              "dns)\n"
                              "2026-03  IPv4   99.862% not met      99.865% met\n"
                              "2026-03  IPv6   99.995% met          99.995% met\n"
                              "2026-04  IPv4   99.884% met          99.884% met\n"
                              "2026-04  IPv6   100.000% met         100.000% met\n"));
  home.settings.sla.clear();
  EXPECT_THAT(reportText(home.gather(), home.settings), Not(HasSubstr("contract")));
}

// An availability right at the contract's meets it, whatever binary
// fraction the percentage is.
TEST(ContractShare, MeetsTheContractRightAtItsFigure) {
  const ContractMonth month = {1000, 1, 1};
  EXPECT_TRUE(contractShare(month, 99.9, false).met);
  EXPECT_FALSE(contractShare(month, 99.91, false).met);
  EXPECT_TRUE(contractShare({1000, 2, 1}, 99.9, true).met);
  EXPECT_FALSE(contractShare(ContractMonth(), 99.9, false).measured);
  EXPECT_EQ(contractShare(ContractMonth(), 99.9, false).availability, "-");
}

TEST(ReportText, AvailabilityTellsCloseFiguresApart) {
  const struct {
    long long monitored, down;
    const char* text;
  } cases[] = {
      {1000000, 500, "99.950%"}, {1000000, 100, "99.990%"}, {1000000, 1, "99.999%"},
      {100, 0, "100.000%"},      {100, 100, "0.000%"},      {0, 0, "-"},
  };
  for (const auto& c : cases) {
    PeriodFigures p;
    p.monitored = c.monitored;
    p.down = c.down;
    EXPECT_EQ(availabilityText(p), c.text);
  }
  EXPECT_EQ(durationText(90061), "25:01:01");
}

TEST(ReadReportRange, RefusesBadWordsWithOneLine) {
  scratch::Zone zone("Europe/Berlin");
  const struct {
    const char* since;
    const char* until;
    const char* by;
    const char* error;  // null: accepted
  } cases[] = {
      {"2026-03-01", "2026-03-31", "week", nullptr},
      {"2026-03-31", "2026-03-31", "", nullptr},
      {"2026-04-01", "2026-03-31", "", "kelvo: -since 2026-04-01 is not before -until 2026-03-31\n"},
      {"2026-03-31T10:00", "2026-03-31T10:00", "", "kelvo: -since 2026-03-31T10:00 is not before -until 2026-03-31T10:00\n"},
      {"", "", "year", "kelvo: -by year: unknown period (day, week or month)\n"},
      {"March", "", "", "kelvo: -since March: not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS], local time)\n"},
      {"", "2026-02-29", "", "kelvo: -until 2026-02-29: not a date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS], local time)\n"},
  };
  for (const auto& c : cases) {
    CommandArguments a;
    a.since = c.since;
    a.until = c.until;
    a.by = c.by;
    ReportRange range;
    Failure error;
    EXPECT_EQ(readReportRange(a, &range, &error), c.error == nullptr) << c.since << c.until;
    EXPECT_EQ(error.text, c.error ? c.error : "");
  }
  // A date alone as the end takes in its whole day.
  CommandArguments a;
  a.until = "2026-03-29";
  ReportRange range;
  Failure error;
  ASSERT_TRUE(readReportRange(a, &range, &error));
  EXPECT_EQ(range.until, localTime(2026, 3, 30));
}

}  // namespace
