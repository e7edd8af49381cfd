// The counters by cause (~/.kelvo/causes): for each family and cause the
// completed outages and their seconds over all runs, as the metrics show
// them. One line per family and cause, "F CAUSE OUTAGES SECONDS", and one
// per family, "F counted DROPS": the family's drops in its counter file
// (tot, tot6) when its last outage was counted here, so that a start after
// a kill can tell whether this file got the history's last return.
#ifndef KELVO_STORE_CAUSE_COUNTER_FILE_H
#define KELVO_STORE_CAUSE_COUNTER_FILE_H

#include <string>

#include "base/messages.h"
#include "config/family.h"
#include "store/cause.h"

struct CauseTotals {
  long long outages[kCauseCount] = {};
  long long seconds[kCauseCount] = {};
};

struct CauseCounters {
  CauseTotals families[2];
  bool counted[2] = {false, false};  // whether the line "F counted" was there
  long long countedDrops[2] = {0, 0};
};

// Reads the file; what is missing or not a line of the format stays zero.
// A missing file holds nothing.
CauseCounters readCauseCounters(const std::string& path);

// The file's text: every family and cause, counted lines of the families
// that have one.
std::string causeCountersText(const CauseCounters& counters);

// Adds the family's completed outages (and their seconds) to the file,
// read anew before the change so that a reset in between counts, and
// notes drops as the family's drops counted. Replaced whole through a
// temporary file; false with "Could not overwrite PATH..." and the failed
// call when that fails, and the file stays as it was.
bool addCauseCounts(const std::string& path, Family family, const CauseTotals& added,
                    long long drops, Failure* failure);

#endif
