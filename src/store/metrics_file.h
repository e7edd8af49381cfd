// The metrics file: the state of each monitored family in the text format
// that Prometheus scrapes, replaced whole after every check, for a node
// exporter's textfile collector to serve. Nothing is written when no file
// is named.
#ifndef KELVO_STORE_METRICS_FILE_H
#define KELVO_STORE_METRICS_FILE_H

#include <cstddef>
#include <ctime>
#include <string>

#include "base/messages.h"
#include "config/family.h"
#include "store/cause_counter_file.h"

// The round trips of a run's replies as a Prometheus histogram: the upper
// bounds of its buckets, 0.5 ms to 5 s in steps of about two, and a count
// for each bucket of the replies above the bound before it (the last for
// those above every bound).
const int kRttBounds = 13;
extern const char* const kRttBoundText[kRttBounds];  // seconds, as "le" writes them
extern const double kRttBoundSeconds[kRttBounds];
struct RttHistogram {
  unsigned long long counts[kRttBounds + 1] = {};
  unsigned long long count = 0;
  double sumSeconds = 0;
};
void addRoundTripSeconds(RttHistogram* histogram, double seconds);

// What one family's last check found.
struct FamilyMetrics {
  Family family = Family::ipv4;
  bool up = true;
  int outages = 0;                    // completed drops over all runs
  int downSeconds = 0;                // their seconds, over all runs
  long long silences = 0;             // this run's checks whose target alone was silent
  double currentOutageSeconds = 0;    // 0 while up
  time_t lastCheck = 0;               // when the check ended
  double probeSeconds = 0;            // how long its probes ran
  std::string target;                 // for kelvo_info
  std::string fallback;
  CauseTotals causes;                 // completed outages by cause, over all runs
  int gatewayUp = -1;                 // the gateway at the last check that asked it; -1: none did
  // The line quality over the run: the packets of every probe and the
  // round trips of their replies; the median of the last check's replies
  // when it had any.
  long long packetsSent = 0;
  long long packetsReceived = 0;
  RttHistogram roundTrips = {};
  bool lastReplied = false;
  double lastRoundTripSeconds = 0;
};

// A label value as the format wants it: backslash, double quote and line
// feed escaped, and each byte that is not part of valid UTF-8 replaced by
// U+FFFD, as a scraper refuses the whole file for one such value.
std::string metricsLabelValue(const std::string& value);

// The whole file for the families given, in that order, followed by the
// outages and their seconds by cause (every cause of every family given,
// 0 included, so that each series is there from the start), the gateway
// of each family whose gateway was asked, and kelvo_info with the version
// and the targets of the families given.
std::string metricsText(const FamilyMetrics* families, size_t count, const char* version);

// Replaces path with text through a temporary file beside it; false with
// the reason when it could not be replaced (the old file stays).
bool writeMetricsFile(const std::string& path, const std::string& text, Failure* failure);

#endif
