// The counter files tot and tot6: two lines, the number of completed drops
// of the family and the seconds they lasted, over all runs.
#ifndef KELVO_STORE_COUNTER_FILE_H
#define KELVO_STORE_COUNTER_FILE_H

#include <string>

// Updates the values from the file, read as atoi reads them; a missing
// file or line leaves its value as it was.
void readCounters(const std::string& path, int& dropCount, int& downSeconds);

// Replaces the counter file. On failure prints "Could not overwrite PATH..."
// with the system's reason and returns false; the old file stays whole.
bool writeCounters(const std::string& path, int dropCount, int downSeconds);

// writeCounters without a word: a failure was said when it first happened.
bool retryCounters(const std::string& path, int dropCount, int downSeconds);

// The first-run counters: appended to tot (false when it cannot be
// opened), and tot6 created anew (false with errno set).
bool appendNewCounters(const std::string& path);
bool createNewCounters(const std::string& path);

#endif
