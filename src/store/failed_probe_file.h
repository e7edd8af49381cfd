// The failed-probe files: one record per recorded drop with what the
// probes printed, and the viewer that shows them.
#ifndef KELVO_STORE_FAILED_PROBE_FILE_H
#define KELVO_STORE_FAILED_PROBE_FILE_H

#include <string>

#include "config/settings.h"

// Appends "[IPv4] " or "[IPv6] " with the time text when, the output as
// collected, and one newline.
void appendFailedProbeRecord(Family family, const std::string& path, const std::string& when,
                             const std::string& output);

// Prints the file, or a notice when it holds nothing.
void showFailedProbes(const std::string& path);

#endif
