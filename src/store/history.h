// The outage history (~/.kelvo/history): one event per line, appended by
// the monitor as it records, and read back by the report and the export.
// A line is "SECONDS<TAB>WORD" and the word's fields, each tab-separated:
//   T start FAMILIES TARGETS     families "4", "6" or "4,6"; targets comma-separated
//   T down  F TARGET FALLBACK    F is 4 or 6; FALLBACK "yes" when it was asked
//   T up    F SECONDS TARGET     the outage's length from the steady clock
//   T stop  SIGNAL               the name of the signal, "TERM" for example
//   T alive                      written at least every ten minutes
//   T sleep SECONDS              the machine slept that long from T: unmonitored
//   T quality F SECONDS SENT RECEIVED MIN MEDIAN P95 MAX
//                                the line quality of a window of SECONDS that
//                                ended at T: the packets its probes sent and got
//                                back, and the round trips of the replies in
//                                milliseconds with three decimals, all four
//                                empty when no reply came
//   T silent F TARGET SECONDS    the target was silent for SECONDS from T while
//                                its fallback answered: no outage
// T is Unix seconds (UTC). After the base fields come optional tagged
// fields NAME=VALUE, in any order; a reader takes those it knows and
// ignores the others, and a line without them reads as it always did:
//   mono=S                       every line of a monitor: its monotonic
//                                seconds since its start line (0 there)
//   drops=D total=S rundrops=R   up: the counter file's totals and the
//                                run's drops that this return leads to
//   cause=C                      down: where the fault lies (store/cause.h);
//                                a down line without it counts as unknown
//   gateway=A                    down: the gateway asked, when one was
//   after=T0                     down: the outage began after T0; up: it
//                                ended after T0 (Unix seconds, three decimals)
// The monitor writes the kind's own tags first and mono last.
#ifndef KELVO_STORE_HISTORY_H
#define KELVO_STORE_HISTORY_H

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "base/messages.h"
#include "config/family.h"
#include "store/backlog.h"
#include "store/cause.h"

enum class HistoryKind { start, down, up, stop, alive, sleep, quality, silent };

// What a window of line quality, or a period made of such windows,
// measured.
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

// The share of the packets sent that got no reply, 0 to 1; 0 when none
// were sent.
double lostShare(const QualityFigures& figures);

// Milliseconds as the history writes them: to the microsecond, "20.512",
// whatever the locale.
std::string millisecondsText(double ms);

struct HistoryEvent {
  time_t time = 0;
  HistoryKind kind = HistoryKind::alive;
  bool watches[2] = {false, false};  // start: the families monitored, by index
  Family family = Family::ipv4;  // down, up, quality and silent
  std::string target;            // down, up, silent; start: every target
  bool fallbackAsked = false;    // down
  long long seconds = 0;         // up; sleep: how long the machine slept; silent: how long the target was
  std::string signal;            // stop
  QualityFigures quality;        // quality; its times are kept to the microsecond
  // Tagged fields.
  bool hasMono = false;
  long long mono = 0;            // monotonic seconds since the run's start line
  bool hasTotals = false;        // up: drops, total and runDrops are given
  long long drops = 0;           // up: the counter file's drops after this return
  long long total = 0;           // up: and its seconds down
  long long runDrops = 0;        // up: the run's drops after this return
  bool hasCause = false;         // down: cause is given
  Cause cause = Cause::unknown;  // down: where the fault lies
  std::string gateway;           // down: the gateway asked; empty when none
  bool hasAfter = false;         // down, up: the edge's bound is given
  long long afterMillis = 0;     // down, up: the edge lies after it, in Unix milliseconds
  // Set by scanHistory: where the event lies in the calendar. A line of a
  // run that carries mono lies at its run's start time plus its mono, so
  // that a step of the wall clock moves nothing within a run; any other
  // line lies at its time.
  time_t place = 0;
};

// A time read from the history is refused when it lies more than this far
// after the line that follows it, or ahead of the present.
const long long kHistoryLeeway = 86400;

// The line of an event, its line feed included. Control characters in a
// target become '?', so that a line stays one line of fields.
std::string historyLine(const HistoryEvent& event);

// Reads one line without its line feed; false for a line that is not an
// event of the format above.
bool parseHistoryLine(const char* text, size_t length, HistoryEvent* event);

// Appends the line through the backlog, so that a full disk delays it
// instead of losing it; each line is one write(2), there whole or not at
// all. An empty path keeps no history. False when the line had to wait.
bool appendHistoryEvent(Backlog& backlog, const std::string& path, const HistoryEvent& event);

// Reads the history from its first line to its last with a fixed buffer,
// handing every event to each in order, its place set. Skipped and counted
// in *skipped: a line that is cut or unknown; one out of order (earlier
// than the line before; within a run with mono, by mono alone, so that no
// wall-clock step puts a line out of order, and a run's start is never out
// of order but begins no earlier than the line before); one whose place
// (for a sleep, its end) lies more than kHistoryLeeway after the next
// line's or after now; a line with mono whose start line was skipped; and
// one that each refuses (returns false). False only when the file exists
// but cannot be read; a missing file is an empty history (*found false).
bool scanHistory(const std::string& path, time_t now,
                 const std::function<bool(const HistoryEvent&)>& each, long long* skipped,
                 bool* found, Failure* failure);

// The place of the first event that scanHistory would hand on from the
// history's first 64 KiB; false when there is none (no file, or nothing
// readable at its beginning).
bool firstHistoryTime(const std::string& path, time_t now, time_t* when);

// The last up line of each family within the last bytes of the history
// (about 64 KiB), for a start to compare with the counters and the logs;
// found[i] false when the tail holds none of that family. With it, the
// family's down line before it, which names the outage's cause
// (downFound[i] false when the tail begins after it).
struct LastReturns {
  bool found[2] = {false, false};
  HistoryEvent up[2];
  bool downFound[2] = {false, false};
  HistoryEvent down[2];
};
LastReturns lastReturns(const std::string& path);

// The last quality line of each family within the last bytes of the
// history, after the last start line there: the last window that the run
// going on wrote, for -check. found[i] false when it wrote none there.
struct LastWindows {
  bool found[2] = {false, false};
  HistoryEvent window[2];
};
LastWindows lastWindows(const std::string& path);

#endif
