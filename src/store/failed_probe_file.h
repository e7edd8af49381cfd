// The failed-probe files: one record per recorded drop with what the
// probes printed, for -err and -err6 to show.
#ifndef KELVO_STORE_FAILED_PROBE_FILE_H
#define KELVO_STORE_FAILED_PROBE_FILE_H

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "config/family.h"
#include "store/backlog.h"

// Appends "[IPv4] " or "[IPv6] " with the time text when, the output as
// collected, and one newline; false when the record had to wait.
bool appendFailedProbeRecord(Backlog& backlog, Family family, const std::string& path,
                             const std::string& when, const std::string& output);

// One record read back: its family, the local time its first line names,
// and the lines after that one up to the next record, without the blank
// lines at its end. At most the first kept lines are held; lineCount
// counts all of them.
struct FailedProbeRecord {
  Family family = Family::ipv4;
  time_t when = 0;
  std::vector<std::string> lines;
  size_t lineCount = 0;
};

// Hands each record of the file to each, in file order, holding at most
// kept lines of each (a line longer than 4 KiB is cut there). Lines before
// the first record are passed over. False when the file cannot be read;
// a missing file holds no record.
bool scanFailedProbeRecords(const std::string& path, size_t kept,
                            const std::function<void(const FailedProbeRecord&)>& each);

#endif
