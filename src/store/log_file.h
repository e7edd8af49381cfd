// The plain and HTML logs: the HTML header, the start banner, the down and
// up records, and turning the log over.
#ifndef KELVO_STORE_LOG_FILE_H
#define KELVO_STORE_LOG_FILE_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"

// The five header lines a new HTML log begins with.
std::string htmlHeader();

// One banner per log as the run's settings decide. Never fails: a log that
// cannot be opened is skipped.
void writeStartBanner(const Settings& settings, time_t now);

// The records of a change of state; when is the time text with its
// newline. Durations and totals are seconds.
void writeDownRecord(Family family, const std::string& when, const Settings& settings);
void writeUpRecord(Family family, const std::string& when, int downTime, int totalDownTime,
                   int runDrops, const Settings& settings);

// hh:mm:ss, hours not reduced to days; below 60 seconds (negative included)
// only the seconds field carries the value.
// The note behind an up record that a sleep of the machine ended:
// "IPv4: the machine slept for HH:MM:SS; the outage is counted until it fell asleep".
void writeSleepNote(Family family, int sleptSeconds, const Settings& settings);

std::string formatDuration(int seconds);

// Moves the log to the lowest free name log.0 ... log.1000 and starts a new
// log with the turn mark. On failure prints why and returns false.
bool turnLogFile(const std::string& logFile, time_t now);

// What the report reads back from a plain log. Its times are local times
// without an offset, as the records carry them.
struct LogEntry {
  enum class Kind { start, uses, down, up };
  Kind kind = Kind::start;
  time_t time = 0;               // uses: the time of the banner it belongs to
  Family family = Family::ipv4;  // uses, down, up
  long long downFor = 0;         // up: the "Down for" in seconds
};

// Hands over the banners, target lines and records of a plain log in file
// order; any other line is passed over. A missing log holds nothing. False
// with *error when the log exists but cannot be read.
bool scanLogRecords(const std::string& path, const std::function<void(const LogEntry&)>& each,
                    std::string* error);

// The turned logs that exist beside logFile, log.0 up to log.1000.
std::vector<std::string> turnedLogs(const std::string& logFile);

#endif
