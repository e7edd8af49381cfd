// The failed-probe files: one record per recorded drop with what the
// probes printed, for -err and -err6 to show.
#ifndef KELVO_STORE_FAILED_PROBE_FILE_H
#define KELVO_STORE_FAILED_PROBE_FILE_H

#include <string>

#include "config/family.h"
#include "store/backlog.h"

// Appends "[IPv4] " or "[IPv6] " with the time text when, the output as
// collected, and one newline; false when the record had to wait.
bool appendFailedProbeRecord(Backlog& backlog, Family family, const std::string& path,
                             const std::string& when, const std::string& output);

#endif
