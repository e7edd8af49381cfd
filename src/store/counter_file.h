// The counter files tot and tot6: two lines, the number of completed drops
// of the family and the seconds they lasted, over all runs.
#ifndef KELVO_STORE_COUNTER_FILE_H
#define KELVO_STORE_COUNTER_FILE_H

#include <string>

#include "base/messages.h"

// Updates the values from the file, read as atoi reads them; a missing
// file or line leaves its value as it was.
void readCounters(const std::string& path, int& dropCount, int& downSeconds);

// Replaces the counter file; the old file stays whole when that fails,
// and *failure holds "Could not overwrite PATH..." with the failed call.
bool writeCounters(const std::string& path, int dropCount, int downSeconds, Failure* failure);

// The first-run counters: appended to tot, or tot6 created anew. False
// with errno set when the file cannot be opened.
bool appendNewCounters(const std::string& path);
bool createNewCounters(const std::string& path);

#endif
