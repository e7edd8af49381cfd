/*
 * Checks the metrics text byte by byte and the writing of its file on a real directory. Two tests
 * share the long text between them: one cuts the line quality out and compares the rest, the other
 * compares just that part. Both find the cut by the HELP lines of kelvo_probe_packets_sent_total
 * and kelvo_info, so moving or renaming either metric touches both. The remaining tests cover a
 * single family, the escaping of label values, and a replacement that fails.
 */
#include "store/metrics_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/scratch.h"

namespace {

// Handed to metricsText as the version, so the expected kelvo_info line does not change with the
// program's own version.
const char kVersion[] = "kelvo-test";

TEST(MetricsText, BothFamiliesOneDownWithHelpAndTypeOncePerMetric) {
  FamilyMetrics families[2];
  // The values follow the order of the fields in FamilyMetrics: down, 3 outages, 125 seconds, 4
  // silences, the current outage, the last check, the probes' time, target, fallback, causes and
  // gateway. A field put in between would shift them; those after gatewayUp keep their defaults.
  families[0] = {Family::ipv4, false, 3, 125, 4, 42.25, 1767225600, 2.0626, "192.0.2.1",
                 "198.51.100.1", {}, 1};
  // The causes add up to the totals above, 1 + 2 outages and 25 + 100 seconds. metricsText writes
  // both as given and does not compare them.
  families[0].causes.outages[indexOf(Cause::local)] = 1;
  families[0].causes.seconds[indexOf(Cause::local)] = 25;
  families[0].causes.outages[indexOf(Cause::provider)] = 2;
  families[0].causes.seconds[indexOf(Cause::provider)] = 100;
  // No gateway of IPv6 was asked yet: it has no sample of its own.
  families[1] = {Family::ipv6, true, 1, 7, 0, 99, 1767225603, 0.0004, "2001:db8::1", "", {}, -1};
  // This family is up although its current outage is set to 99 above; the expected sample is
  // 0.000, which shows that the state decides and not the field.
  families[1].causes.outages[indexOf(Cause::link)] = 1;
  families[1].causes.seconds[indexOf(Cause::link)] = 7;
  // The line quality's part has a test of its own.
  std::string text = metricsText(families, 2, kVersion);
  // The line quality stands between the gateway and kelvo_info, so cutting from its first HELP
  // line to that of kelvo_info leaves the other parts joined.
  const size_t quality = text.find("# HELP kelvo_probe_packets_sent_total");
  ASSERT_NE(quality, std::string::npos) << text;
  text.erase(quality, text.find("# HELP kelvo_info") - quality);
  // Worth noticing in the expected text: 2.0626 is rounded to 2.063 and 0.0004 to 0.000; each
  // cause has a sample even at 0; the gateway has one for IPv4 alone; and the empty IPv6 fallback
  // leaves out fbip6.
  EXPECT_EQ(text,
            "# HELP kelvo_up Whether the connection answered at the last check (1) or is down (0).\n"
            "# TYPE kelvo_up gauge\n"
            "kelvo_up{family=\"ipv4\"} 0\n"
            "kelvo_up{family=\"ipv6\"} 1\n"
            "# HELP kelvo_outages_total Completed outages over all runs.\n"
            "# TYPE kelvo_outages_total counter\n"
            "kelvo_outages_total{family=\"ipv4\"} 3\n"
            "kelvo_outages_total{family=\"ipv6\"} 1\n"
            "# HELP kelvo_down_seconds_total Seconds the completed outages lasted, over all runs.\n"
            "# TYPE kelvo_down_seconds_total counter\n"
            "kelvo_down_seconds_total{family=\"ipv4\"} 125\n"
            "kelvo_down_seconds_total{family=\"ipv6\"} 7\n"
            "# HELP kelvo_target_silent_total Checks of this run whose target was silent while "
            "the fallback answered: no outage.\n"
            "# TYPE kelvo_target_silent_total counter\n"
            "kelvo_target_silent_total{family=\"ipv4\"} 4\n"
            "kelvo_target_silent_total{family=\"ipv6\"} 0\n"
            "# HELP kelvo_current_outage_seconds Seconds the outage going on has lasted; 0 while up.\n"
            "# TYPE kelvo_current_outage_seconds gauge\n"
            "kelvo_current_outage_seconds{family=\"ipv4\"} 42.250\n"
            "kelvo_current_outage_seconds{family=\"ipv6\"} 0.000\n"
            "# HELP kelvo_last_check_timestamp_seconds Unix time at which the last check ended.\n"
            "# TYPE kelvo_last_check_timestamp_seconds gauge\n"
            "kelvo_last_check_timestamp_seconds{family=\"ipv4\"} 1767225600\n"
            "kelvo_last_check_timestamp_seconds{family=\"ipv6\"} 1767225603\n"
            "# HELP kelvo_probe_duration_seconds Seconds the probes of the last check ran.\n"
            "# TYPE kelvo_probe_duration_seconds gauge\n"
            "kelvo_probe_duration_seconds{family=\"ipv4\"} 2.063\n"
            "kelvo_probe_duration_seconds{family=\"ipv6\"} 0.000\n"
            "# HELP kelvo_outages_by_cause_total Completed outages over all runs, by where the "
            "fault lay.\n"
            "# TYPE kelvo_outages_by_cause_total counter\n"
            "kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"link\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"local\"} 1\n"
            "kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"dns\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"provider\"} 2\n"
            "kelvo_outages_by_cause_total{family=\"ipv4\",cause=\"unknown\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv6\",cause=\"link\"} 1\n"
            "kelvo_outages_by_cause_total{family=\"ipv6\",cause=\"local\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv6\",cause=\"dns\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv6\",cause=\"provider\"} 0\n"
            "kelvo_outages_by_cause_total{family=\"ipv6\",cause=\"unknown\"} 0\n"
            "# HELP kelvo_down_seconds_by_cause_total Seconds the completed outages lasted over "
            "all runs, by where the fault lay.\n"
            "# TYPE kelvo_down_seconds_by_cause_total counter\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"link\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"local\"} 25\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"dns\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"provider\"} 100\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv4\",cause=\"unknown\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv6\",cause=\"link\"} 7\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv6\",cause=\"local\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv6\",cause=\"dns\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv6\",cause=\"provider\"} 0\n"
            "kelvo_down_seconds_by_cause_total{family=\"ipv6\",cause=\"unknown\"} 0\n"
            "# HELP kelvo_gateway_up Whether the gateway answered (1) or not (0) when a drop was "
            "last found.\n"
            "# TYPE kelvo_gateway_up gauge\n"
            "kelvo_gateway_up{family=\"ipv4\"} 1\n"
            "# HELP kelvo_info The version of kelvo and the targets it checks.\n"
            "# TYPE kelvo_info gauge\n"
            "kelvo_info{version=\"" +
                std::string(kVersion) +
                "\",ip=\"192.0.2.1\",fbip=\"198.51.100.1\",ip6=\"2001:db8::1\"} 1\n");
}

// The counters of packets, the histogram of the round trips with its sum
// and count, and the last check's round trip, which a family whose last
// check got no reply leaves out.
TEST(MetricsText, LineQualityAsCountersAHistogramAndTheLastRoundTrip) {
  FamilyMetrics families[2];
  families[0].family = Family::ipv4;
  families[0].packetsSent = 12;
  families[0].packetsReceived = 8;
  // The first two values fall into the bucket up to 0.0005, as a bound includes itself. Then
  // 0.0006 goes up to 0.001, both 0.012 up to 0.02, 0.3 up to 0.5, 4.9 up to 5, and 7.5 beyond
  // every bound. Summed up that gives 2, 3, 5, 6, 7 and 8 where the expected counts change. The
  // values add up to 12.72514 seconds.
  for (const double seconds : {0.00004, 0.0005, 0.0006, 0.012, 0.012, 0.3, 4.9, 7.5})
    addRoundTripSeconds(&families[0].roundTrips, seconds);
  families[0].lastReplied = true;
  // Written with six decimals, so the last digit is rounded away and 0.012123 remains.
  families[0].lastRoundTripSeconds = 0.0121234;
  // Four requests and no reply: the counters and the whole histogram are still expected, all at 0
  // apart from the packets sent, but no last round trip, since lastReplied keeps its default of
  // false.
  families[1].family = Family::ipv6;
  families[1].packetsSent = 4;
  const std::string text = metricsText(families, 2, kVersion);
  const size_t begin = text.find("# HELP kelvo_probe_packets_sent_total");
  ASSERT_NE(begin, std::string::npos) << text;
  // The second argument of substr is a length, hence the subtraction of begin.
  EXPECT_EQ(text.substr(begin, text.find("# HELP kelvo_info") - begin),
            "# HELP kelvo_probe_packets_sent_total Echo requests the probes sent in this run.\n"
            "# TYPE kelvo_probe_packets_sent_total counter\n"
            "kelvo_probe_packets_sent_total{family=\"ipv4\"} 12\n"
            "kelvo_probe_packets_sent_total{family=\"ipv6\"} 4\n"
            "# HELP kelvo_probe_packets_received_total Echo replies the probes received in this "
            "run, duplicates not counted.\n"
            "# TYPE kelvo_probe_packets_received_total counter\n"
            "kelvo_probe_packets_received_total{family=\"ipv4\"} 8\n"
            "kelvo_probe_packets_received_total{family=\"ipv6\"} 0\n"
            "# HELP kelvo_rtt_seconds Round trips of the probes' replies in this run.\n"
            "# TYPE kelvo_rtt_seconds histogram\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.0005\"} 2\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.001\"} 3\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.002\"} 3\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.005\"} 3\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.01\"} 3\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.02\"} 5\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.05\"} 5\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.1\"} 5\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.2\"} 5\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"0.5\"} 6\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"1\"} 6\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"2\"} 6\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"5\"} 7\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv4\",le=\"+Inf\"} 8\n"
            "kelvo_rtt_seconds_sum{family=\"ipv4\"} 12.725140\n"
            "kelvo_rtt_seconds_count{family=\"ipv4\"} 8\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.0005\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.001\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.002\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.005\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.01\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.02\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.05\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.1\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.2\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"0.5\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"1\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"2\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"5\"} 0\n"
            "kelvo_rtt_seconds_bucket{family=\"ipv6\",le=\"+Inf\"} 0\n"
            "kelvo_rtt_seconds_sum{family=\"ipv6\"} 0.000000\n"
            "kelvo_rtt_seconds_count{family=\"ipv6\"} 0\n"
            "# HELP kelvo_last_rtt_seconds Median round trip of the last check's replies; absent "
            "when none came.\n"
            "# TYPE kelvo_last_rtt_seconds gauge\n"
            "kelvo_last_rtt_seconds{family=\"ipv4\"} 0.012123\n");
}

// Only the families given have samples, and only their targets are named.
TEST(MetricsText, OneFamilyNamesOnlyItsTargets) {
  // The defaults describe a family that is up with no gateway asked, so the test sets just what it
  // looks for.
  FamilyMetrics family;
  family.family = Family::ipv6;
  family.target = "2001:db8::1";
  // A single object serves as an array of one family.
  const std::string text = metricsText(&family, 1, kVersion);
  // Searches the whole text, so a HELP line that named the other family would fail here too.
  EXPECT_EQ(text.find("ipv4"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo_up{family=\"ipv6\"} 1\n"), std::string::npos) << text;
  // The quote at the start closes the value of the version. It shows that ip6 is the first label
  // after it and that no ip label came between.
  EXPECT_NE(text.find("\",ip6=\"2001:db8::1\"} 1\n"), std::string::npos) << text;
  // The search covers fbip6 as well, as that name begins with the same letters.
  EXPECT_EQ(text.find("fbip"), std::string::npos) << text;
  // No gateway was asked: the gauge has neither samples nor help.
  EXPECT_EQ(text.find("kelvo_gateway_up"), std::string::npos) << text;
}

// The valid sequences of two, three and four bytes must come through unchanged, while a refused
// one yields one U+FFFD per byte: the three bytes of the surrogate become three replacements, the
// four past U+10FFFF become four.
TEST(MetricsLabelValue, EscapesAsTheFormatRequiresAndKeepsOnlyUtf8) {
  const struct {
    // A std::string rather than a char pointer, because the last case holds a NUL byte: its length
    // of 8 is given, as the text would otherwise end after "nul".
    std::string value;
    std::string expected;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Each byte of what is no UTF-8 becomes U+FFFD, the rest stays.
      {"a\xFFz", "a\xEF\xBF\xBDz"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  // PrintToString shows control characters and broken bytes in a readable form when a case fails.
  for (const auto& c : cases)
    EXPECT_EQ(metricsLabelValue(c.value), c.expected) << ::testing::PrintToString(c.value);
}

TEST(MetricsText, TargetsAreEscapedInTheInfoLabels) {
  FamilyMetrics family;
  // Holds all three characters that need escaping. The family is left at its default, IPv4, so the
  // label is ip.
  family.target = "host\"\\\n";
  const std::string text = metricsText(&family, 1, kVersion);
  EXPECT_NE(text.find(",ip=\"host\\\"\\\\\\n\"} 1\n"), std::string::npos) << text;
}

TEST(MetricsFile, IsReplacedWholeAndAFailureKeepsTheOldFile) {
  // The steps build on one another: each failure is checked against the content the last
  // successful write left behind.
  scratch::Dir dir;
  const std::string path = dir.path + "/kelvo.prom";
  Failure error;
  ASSERT_TRUE(writeMetricsFile(path, "old\n", &error)) << error.text;
  // The second write has to replace the first; had it appended, the file would read "old" and
  // "new".
  ASSERT_TRUE(writeMetricsFile(path, "new\n", &error)) << error.text;
  EXPECT_EQ(scratch::readText(path), "new\n");
  // The kelvo.prom entry standing alone shows that no temporary file was left beside it.
  EXPECT_EQ(scratch::entries(dir.path), std::vector<std::string>{"kelvo.prom"});

  // Without write permission on the directory no temporary file can be created in it, although the
  // old file itself could still be written. That makes the replacement fail at its open().
  chmod(dir.path.c_str(), 0500);
  const bool written = writeMetricsFile(path, "newer\n", &error);
  // Given back before any check is made, so the directory can be changed again whatever the
  // outcome.
  chmod(dir.path.c_str(), 0700);
  // Root is not held back by the permission bits, so the write succeeds there and these checks
  // would not apply.
  if (geteuid() != 0) {
    EXPECT_FALSE(written);
    // The message names the call and the reason in one line and ends with a line feed.
    EXPECT_EQ(error.text, "Could not replace the metrics file " + path +
                         ": open(): Permission denied\n");
    EXPECT_EQ(scratch::readText(path), "new\n");
  }

  // The parent directory is missing, which fails for root as well, so this failure is checked
  // whoever runs the test.
  const std::string missing = dir.path + "/none/kelvo.prom";
  EXPECT_FALSE(writeMetricsFile(missing, "x\n", &error));
  // The same Failure object was used before; the exact comparison shows that its text is set anew
  // and not added to.
  EXPECT_EQ(error.text,
            "Could not replace the metrics file " + missing + ": open(): No such file or directory\n");
}

}  // namespace
