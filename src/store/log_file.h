// The plain and HTML logs: the HTML header, the start banner, the down and
// up records, and turning the log over.
#ifndef KELVO_STORE_LOG_FILE_H
#define KELVO_STORE_LOG_FILE_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "config/settings.h"
#include "store/backlog.h"

// The five header lines a new HTML log begins with.
std::string htmlHeader();

// Gives a new or unreadable HTML log its header; one that can be read
// already has it. An empty name is no log. False with errno when the file
// cannot be opened for appending.
bool prepareHtmlLog(const std::string& path);

// One banner per log as the families' logs and the run's choice of
// families decide. Never fails: a log that cannot be opened is skipped.
void writeStartBanner(const FamilyConfig (&families)[2], FamilyChoice only, time_t now);

// The records of a change of state in the family's log and HTML copy;
// when is the time text with its newline. Durations and totals are
// seconds. False when a record had to wait in the backlog.
bool writeDownRecord(Backlog& backlog, const FamilyConfig& family, const std::string& when);
bool writeUpRecord(Backlog& backlog, const FamilyConfig& family, const std::string& when,
                   int downTime, int totalDownTime, int runDrops);

// The text of an up record, as writeUpRecord writes it.
std::string upRecord(Family family, const std::string& when, int downTime, int totalDownTime,
                     int runDrops);

// The family's last up record within the last 64 KiB of a log or HTML
// copy, from its first word to its last line feed; empty when there is none.
// beforeBanner, when given, tells whether a start's banner follows it: the
// record then belongs to an earlier run than the last one.
std::string lastUpRecord(const std::string& path, Family family, bool* beforeBanner = nullptr);

// The note behind an up record that a sleep of the machine ended:
// "IPv4: the machine slept for HH:MM:SS; the outage is counted until it fell asleep".
bool writeSleepNote(Backlog& backlog, const FamilyConfig& family, int sleptSeconds);

// hh:mm:ss, hours not reduced to days; below 60 seconds (negative included)
// only the seconds field carries the value.
std::string formatDuration(int seconds);

// Moves the log to the lowest free name log.0 ... log.1000 and starts a new
// log with the turn mark. False with the words of the refusal.
bool turnLogFile(const std::string& logFile, time_t now, Failure* failure);

// What the report reads back from a plain log. Its times are local times
// without an offset, as the records carry them.
struct LogEntry {
  enum class Kind { start, uses, down, up };
  Kind kind = Kind::start;
  time_t time = 0;               // uses: the time of the banner it belongs to
  Family family = Family::ipv4;  // uses, down, up
  long long downFor = 0;         // up: the "Down for" in seconds, never negative
  std::string target;            // uses: the target and fallback the banner names
  std::string fallback;
};

// Hands over the banners, target lines and records of a plain log in file
// order; any other line is passed over. A missing log holds nothing. False
// when the log exists but cannot be read.
bool scanLogRecords(const std::string& path, const std::function<void(const LogEntry&)>& each,
                    Failure* failure);

// The turned logs that exist beside logFile, log.0 up to log.1000.
std::vector<std::string> turnedLogs(const std::string& logFile);

#endif
