// The line quality of one window in the outage history: what one family's
// probes sent and got back over some seconds, and the round trips of the
// replies. One tab-separated line per family and window,
//   T quality F SECONDS SENT RECEIVED MIN MEDIAN P95 MAX
// T is the window's end in Unix seconds (UTC), F is 4 or 6, SECONDS the
// seconds it covered; the times are milliseconds with three decimals, all
// four empty when no reply came.
#ifndef KELVO_STORE_QUALITY_LINE_H
#define KELVO_STORE_QUALITY_LINE_H

#include <cstddef>
#include <ctime>
#include <string>

#include "config/settings.h"

// What a window, or a period made of windows, measured.
struct QualityFigures {
  long long seconds = 0;
  long long sent = 0;
  long long received = 0;  // never more than sent
  bool replied = false;    // whether the times below hold anything
  double minMs = 0;
  double medianMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
};

struct QualityRecord {
  time_t end = 0;
  Family family = Family::ipv4;
  QualityFigures figures;
};

// The share of the packets sent that got no reply, 0 to 1; 0 when none
// were sent.
double lostShare(const QualityFigures& figures);

// The line of a record, its line feed included. Times are rounded to the
// microsecond.
std::string qualityLine(const QualityRecord& record);

// Reads one line without its line feed; false for a line that is not a
// quality line as above, or whose figures contradict each other (more
// received than sent, times out of order, some times without the others).
bool parseQualityLine(const char* text, size_t length, QualityRecord* record);

#endif
