// -export csv|json: one record per outage on standard output.
#ifndef KELVO_COMMANDS_EXPORT_H
#define KELVO_COMMANDS_EXPORT_H

#include <string>

#include "commands/outage_source.h"
#include "config/command_line.h"

// One CSV line (RFC 4180, CRLF) and one JSON object for an outage. An open
// outage has an empty end (null in JSON); its duration runs to the last
// moment the monitor was known to run.
std::string csvHeader();
std::string csvRecord(const Outage& outage);
std::string jsonRecord(const Outage& outage);

// A JSON string with its quotes; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

Exit runExport(Settings& settings, const CommandLine& line);

#endif
