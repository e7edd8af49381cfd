// What a start repairs of the last run when that run was killed (kill -9,
// a power cut) in the middle of writing a return. The monitor writes a
// return as the history's up line (with the totals it leads to), the log
// and HTML records, then the counter file; the history's line tells what
// the others lost.
#ifndef KELVO_MONITOR_CATCH_UP_H
#define KELVO_MONITOR_CATCH_UP_H

#include "config/settings.h"

// For each family with an up line near the end of the history: a log or
// HTML copy whose last up record of the family is not that line's is given
// the record, and a counter file that holds exactly the totals before that
// return (one drop and its seconds fewer) gets the totals after it. A
// counter file that holds anything else was edited, and is left alone.
// The counters by cause that counted the family's drops up to just before
// that return get it, under its down line's cause.
// Only the instance that holds the pid file may call this, before its
// start line; failures are left to the next start.
void catchUpWithHistory(const Settings& settings);

#endif
