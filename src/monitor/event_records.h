// The records a change of state adds to the plain log and its HTML copy.
#ifndef KELVO_MONITOR_EVENT_RECORDS_H
#define KELVO_MONITOR_EVENT_RECORDS_H

#include <string>

#include "config/settings.h"

// when is the time text T with its newline.
void writeDownRecord(int family, const std::string& when, const Settings& settings);
void writeUpRecord(int family, const std::string& when, int downTime, int totalDownTime,
                   int runDrops, const Settings& settings);

// hh:mm:ss, hours not reduced to days; below 60 seconds (negative included)
// only the seconds field carries the value.
std::string formatDuration(int seconds);

#endif
