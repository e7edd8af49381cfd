/*
 * Builds the metrics text from an array of family figures and replaces the file with it.
 * metricsText puts the parts together: a table of simple metrics with one value function each,
 * then the figures by cause with the gateways, then the line quality, and last the info line with
 * the escaped targets. Within each metric the samples of the families follow one HELP and TYPE
 * pair, so the loops run over metrics outside and families inside. The histogram is filled
 * beforehand through addRoundTripSeconds, which counts each round trip in a single bucket; the
 * running sums the format wants are made when the text is written.
 */
#include "store/metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when the bytes
// there are none: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t utf8Length(const std::string& text, size_t at) {
  // A plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  size_t length;
  // The range allowed for the second byte. Some first bytes narrow it below; the bytes after the
  // second may use all of 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. They end in the last
  // branch, like a continuation byte without a first byte and anything above 0xF4.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // After 0xE0 a smaller second byte would encode a value below U+0800, which fits in two bytes.
    if (first == 0xE0) low = 0xA0;
    // After 0xED a second byte from 0xA0 up would give the surrogates, U+D800 to U+DFFF.
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    // After 0xF0 a smaller second byte would encode a value below U+10000, which fits in three
    // bytes.
    if (first == 0xF0) low = 0x90;
    // After 0xF4 a larger second byte would pass U+10FFFF.
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

std::string seconds(double value) {
  // Three decimals, rounded: 2.0626 becomes 2.063 and 0.0004 becomes 0.000.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// One row of the table below. The value is a plain function pointer, so a row's lambda cannot
// capture anything and has to take all it needs from the family's figures.
struct Metric {
  const char* name;
  const char* type;
  const char* help;
  std::string (*value)(const FamilyMetrics&);
};

// The order of the rows is the order in the file. The current outage is written as 0 for a family
// that is up, whatever its field still holds.
const Metric kMetrics[] = {
    {"kelvo_up", "gauge", "Whether the connection answered at the last check (1) or is down (0).",
     [](const FamilyMetrics& m) { return std::string(m.up ? "1" : "0"); }},
    {"kelvo_outages_total", "counter", "Completed outages over all runs.",
     [](const FamilyMetrics& m) { return std::to_string(m.outages); }},
    {"kelvo_down_seconds_total", "counter", "Seconds the completed outages lasted, over all runs.",
     [](const FamilyMetrics& m) { return std::to_string(m.downSeconds); }},
    {"kelvo_target_silent_total", "counter",
     "Checks of this run whose target was silent while the fallback answered: no outage.",
     [](const FamilyMetrics& m) { return std::to_string(m.silences); }},
    {"kelvo_current_outage_seconds", "gauge", "Seconds the outage going on has lasted; 0 while up.",
     [](const FamilyMetrics& m) { return seconds(m.up ? 0 : m.currentOutageSeconds); }},
    {"kelvo_last_check_timestamp_seconds", "gauge", "Unix time at which the last check ended.",
     [](const FamilyMetrics& m) { return std::to_string(static_cast<long long>(m.lastCheck)); }},
    {"kelvo_probe_duration_seconds", "gauge", "Seconds the probes of the last check ran.",
     [](const FamilyMetrics& m) { return seconds(m.probeSeconds); }},
};

// The seconds of a round trip to the microsecond, as the history keeps it.
std::string roundTripSeconds(double value) {
  // With three decimals a round trip of 0.00004 s would read as 0.000; six keep it as 0.000040.
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string familyLabels(const FamilyMetrics& m) {
  // The brace stays open on purpose: the callers close it, or first add a further label such as
  // "le".
  return std::string("{family=\"") + familyLabel(m.family) + "\"";
}

// The line quality's own metrics, after those by cause: two counters, the
// histogram and the last check's round trip, for each family that has one.
std::string qualityText(const FamilyMetrics* families, size_t count) {
  std::string text;
  // Writes the HELP and TYPE lines, which have to stand once before all samples of their metric.
  const auto head = [&text](const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  head("kelvo_probe_packets_sent_total", "counter", "Echo requests the probes sent in this run.");
  for (size_t i = 0; i < count; ++i)
    text += "kelvo_probe_packets_sent_total" + familyLabels(families[i]) + "} " +
            std::to_string(families[i].packetsSent) + "\n";
  head("kelvo_probe_packets_received_total", "counter",
       "Echo replies the probes received in this run, duplicates not counted.");
  for (size_t i = 0; i < count; ++i)
    text += "kelvo_probe_packets_received_total" + familyLabels(families[i]) + "} " +
            std::to_string(families[i].packetsReceived) + "\n";
  head("kelvo_rtt_seconds", "histogram", "Round trips of the probes' replies in this run.");
  for (size_t i = 0; i < count; ++i) {
    const RttHistogram& h = families[i].roundTrips;
    const std::string labels = familyLabels(families[i]);
    // The stored counts are per bucket, but the format wants each bucket to include all smaller
    // ones. Counts of 2, 1 and 0 are thus written as 2, 3 and 3. The sum starts afresh for each
    // family.
    unsigned long long below = 0;
    // Runs one past the bounds: the extra pass adds the replies above every bound and is written
    // as "+Inf", which then equals the count of all replies.
    for (int b = 0; b <= kRttBounds; ++b) {
      below += h.counts[b];
      text += "kelvo_rtt_seconds_bucket" + labels + ",le=\"" +
              (b < kRttBounds ? kRttBoundText[b] : "+Inf") + "\"} " + std::to_string(below) + "\n";
    }
    text += "kelvo_rtt_seconds_sum" + labels + "} " + roundTripSeconds(h.sumSeconds) + "\n";
    text += "kelvo_rtt_seconds_count" + labels + "} " + std::to_string(h.count) + "\n";
  }
  head("kelvo_last_rtt_seconds", "gauge",
       "Median round trip of the last check's replies; absent when none came.");
  // A family without a reply gets no sample here, since a 0 would read as a very fast reply. The
  // HELP and TYPE lines stand even if no family has one.
  for (size_t i = 0; i < count; ++i)
    if (families[i].lastReplied)
      text += "kelvo_last_rtt_seconds" + familyLabels(families[i]) + "} " +
              roundTripSeconds(families[i].lastRoundTripSeconds) + "\n";
  return text;
}

// The metrics of where the faults lay, after the families' own.
std::string causeMetricsText(const FamilyMetrics* families, size_t count) {
  struct ByCause {
    const char* name;
    const char* help;
  };
  // The outages first, their seconds second.
  static const ByCause kByCause[] = {
      {"kelvo_outages_by_cause_total", "Completed outages over all runs, by where the fault lay."},
      {"kelvo_down_seconds_by_cause_total",
       "Seconds the completed outages lasted over all runs, by where the fault lay."},
  };
  std::string text;
  // Pass 0 writes the outages and pass 1 their seconds; the order of kByCause has to match the
  // choice of the value below.
  for (int metric = 0; metric < 2; ++metric) {
    text += std::string("# HELP ") + kByCause[metric].name + " " + kByCause[metric].help + "\n";
    text += std::string("# TYPE ") + kByCause[metric].name + " counter\n";
    for (size_t i = 0; i < count; ++i)
      for (const Cause cause : kCauses) {
        const CauseTotals& totals = families[i].causes;
        const long long value =
            metric == 0 ? totals.outages[indexOf(cause)] : totals.seconds[indexOf(cause)];
        text += std::string(kByCause[metric].name) + "{family=\"" +
                familyLabel(families[i].family) + "\",cause=\"" + causeName(cause) + "\"} " +
                std::to_string(value) + "\n";
      }
  }
  // The samples are collected first so that HELP and TYPE are written just when at least one
  // gateway was asked. A gatewayUp of -1 leaves the family out, while 0 is a real answer and is
  // written.
  std::string gateways;
  for (size_t i = 0; i < count; ++i)
    if (families[i].gatewayUp >= 0)
      gateways += std::string("kelvo_gateway_up{family=\"") + familyLabel(families[i].family) +
                  "\"} " + (families[i].gatewayUp ? "1" : "0") + "\n";
  if (gateways.empty()) return text;
  return text +
         "# HELP kelvo_gateway_up Whether the gateway answered (1) or not (0) when a drop was "
         "last found.\n# TYPE kelvo_gateway_up gauge\n" +
         gateways;
}

}  // namespace

// The text of a bound and its number in kRttBoundSeconds share an index, so a change to one list
// must be made in the other at the same place. The text is kept apart because std::to_string would
// write 0.0005 as 0.000500.
const char* const kRttBoundText[kRttBounds] = {"0.0005", "0.001", "0.002", "0.005", "0.01",
                                               "0.02",   "0.05",  "0.1",   "0.2",   "0.5",
                                               "1",      "2",     "5"};
// Must stay in ascending order, as the search for a bucket stops at the first bound that is large
// enough.
const double kRttBoundSeconds[kRttBounds] = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                             0.1,    0.2,   0.5,   1,     2,    5};

void addRoundTripSeconds(RttHistogram* histogram, double seconds) {
  // A bound belongs to its own bucket: 0.0005 goes into bucket 0 and 0.0006 into bucket 1. A value
  // of 7.5 passes all 13 bounds and ends in the extra bucket 13, the last element of counts.
  int bucket = 0;
  while (bucket < kRttBounds && seconds > kRttBoundSeconds[bucket]) ++bucket;
  ++histogram->counts[bucket];
  ++histogram->count;
  histogram->sumSeconds += seconds;
}

std::string metricsLabelValue(const std::string& value) {
  std::string escaped;
  for (size_t at = 0; at < value.size();) {
    const size_t length = utf8Length(value, at);
    if (length == 0) {
      // These three bytes are U+FFFD in UTF-8. Just one byte of the input is skipped, so whatever
      // follows is examined anew: in "\xC3(" the parenthesis survives.
      escaped += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    // Looking at the first byte is enough, because the three characters to escape are single bytes
    // and no longer sequence begins with one of them.
    const char c = value[at];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped.append(value, at, length);
    }
    at += length;
  }
  return escaped;
}

std::string metricsText(const FamilyMetrics* families, size_t count, const char* version) {
  std::string text;
  for (const Metric& metric : kMetrics) {
    text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
    text += std::string("# TYPE ") + metric.name + " " + metric.type + "\n";
    for (size_t i = 0; i < count; ++i)
      text += std::string(metric.name) + "{family=\"" + familyLabel(families[i].family) + "\"} " +
              metric.value(families[i]) + "\n";
  }
  text += causeMetricsText(families, count);
  text += qualityText(families, count);
  text += "# HELP kelvo_info The version of kelvo and the targets it checks.\n";
  text += "# TYPE kelvo_info gauge\n";
  // The label set is opened here and closed in the return. Since the version is always written
  // first, each target can bring its own leading comma.
  text += "kelvo_info{version=\"" + metricsLabelValue(version) + "\"";
  // The labels carry the names of the settings the targets come from.
  static const char* const kTargetLabels[2][2] = {{"ip", "fbip"}, {"ip6", "fbip6"}};
  for (size_t i = 0; i < count; ++i) {
    // The index of the family picks the pair of label names, so a family keeps its labels even
    // when it is the only one given.
    const char* const* labels = kTargetLabels[indexOf(families[i].family)];
    // A target that is not set gets no label at all, rather than an empty one.
    if (!families[i].target.empty())
      text += std::string(",") + labels[0] + "=\"" + metricsLabelValue(families[i].target) + "\"";
    if (!families[i].fallback.empty())
      text += std::string(",") + labels[1] + "=\"" + metricsLabelValue(families[i].fallback) +
              "\"";
  }
  // The information is in the labels; the value is a constant 1.
  return text + "} 1\n";
}

bool writeMetricsFile(const std::string& path, const std::string& text, Failure* failure) {
  if (replaceFile(path, text, failure)) return true;
  // One line on standard output: the monitor goes on without the file.
  failure->text = "Could not replace the metrics file " + path + ": " + failure->call + ": " +
                  std::strerror(failure->error) + "\n";
  // Cleared only now because the text above still reads the name of the call.
  failure->call = nullptr;
  return false;
}
