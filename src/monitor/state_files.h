// The state directory and the files a monitor leaves in it: the status
// snapshot, the per-family counters and the failed-probe records.
#ifndef KELVO_MONITOR_STATE_FILES_H
#define KELVO_MONITOR_STATE_FILES_H

#include <string>

#include "config/settings.h"
#include "monitor/probe.h"

enum class Snapshot { ipv4Down, ipv4Up, ipv6Down, ipv6Up };

// Creates the directory and its first files on a first run; otherwise makes
// it the working directory and recreates a missing tot6. Ends the process
// with status 1 when a file cannot be written.
void prepareStateDirectory(const std::string& stateDir, const std::string& logFile,
                           const std::string& totFile, const std::string& statFile,
                           const std::string& htmlFile, const std::string& htmlFile6,
                           const std::string& tot6File);

// Lines 1 to 11 of the snapshot written at every start.
void writeStartSnapshot(const Settings& settings);

// Replaces the status file with the kind's snapshot; when is the record
// time text T.
void writeStatusSnapshot(Snapshot kind, const std::string& when, const Settings& settings);

// Updates the values from the file; a missing file or line leaves them.
void readCounters(const std::string& path, int& dropCount, int& downSeconds);

// Replaces the counter file (family 4 or 6).
void writeCounters(int family, const std::string& path, int dropCount, int downSeconds);

void appendFailedProbeRecord(int family, const std::string& path, const ProbeOutput& output);

// Replaces path with content without a moment in which a reader could find
// the file missing or half written: the content goes to a temporary file in
// the same directory, which is then renamed over path. On failure returns
// false with errno set and the failing call's name in *failedCall.
bool replaceFile(const std::string& path, const std::string& content, const char** failedCall);

#endif
