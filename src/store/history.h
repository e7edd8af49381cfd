// The outage history (~/.kelvo/history): one event per line, appended by
// the monitor as it records, and read back by the report and the export.
// A line is "SECONDS<TAB>WORD" and the word's fields, each tab-separated:
//   T start FAMILIES TARGETS     families "4", "6" or "4,6"; targets comma-separated
//   T down  F TARGET FALLBACK    F is 4 or 6; FALLBACK "yes" when it was asked
//   T up    F SECONDS TARGET     the outage's length from the steady clock
//   T stop  SIGNAL               the name of the signal, "TERM" for example
//   T alive                      written at least every ten minutes
//   T sleep SECONDS              the machine slept that long from T: unmonitored
// T is Unix seconds (UTC).
#ifndef KELVO_STORE_HISTORY_H
#define KELVO_STORE_HISTORY_H

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "base/messages.h"
#include "config/family.h"

enum class HistoryKind { start, down, up, stop, alive, sleep };

struct HistoryEvent {
  time_t time = 0;
  HistoryKind kind = HistoryKind::alive;
  bool watches[2] = {false, false};  // start: the families monitored, by index
  Family family = Family::ipv4;  // down and up
  std::string target;            // down, up; start: every target
  bool fallbackAsked = false;    // down
  long long seconds = 0;         // up; sleep: how long the machine slept
  std::string signal;            // stop
};

// The line of an event, its line feed included. Control characters in a
// target become '?', so that a line stays one line of fields.
std::string historyLine(const HistoryEvent& event);

// Reads one line without its line feed; false for a line that is not an
// event of the format above.
bool parseHistoryLine(const char* text, size_t length, HistoryEvent* event);

// Each append is one write(2): the line is there whole or not at all. An
// empty path keeps no history. False when the line could not be written.
bool appendHistoryEvent(const std::string& path, const HistoryEvent& event);

// Reads the history from its first line to its last with a fixed buffer,
// handing every event to each in order. A line that is cut, unknown or
// older than the one before, and one that each refuses (returns false),
// is counted in *skipped. False only when the file exists but cannot be
// read; a missing file is an empty history (*found false).
bool scanHistory(const std::string& path, const std::function<bool(const HistoryEvent&)>& each,
                 long long* skipped, bool* found, Failure* failure);

// The time of the first event in the history's first 64 KiB; false when
// there is none (no file, or nothing readable at its beginning).
bool firstHistoryTime(const std::string& path, time_t* when);

#endif
