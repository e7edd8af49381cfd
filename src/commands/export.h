// -export csv|json: one record per outage on standard output;
// -export quality-csv|quality-json: one per window of line quality.
#ifndef KELVO_COMMANDS_EXPORT_H
#define KELVO_COMMANDS_EXPORT_H

#include <string>

#include "commands/outage_source.h"
#include "commands/period.h"
#include "config/command_line.h"

// One CSV line (RFC 4180, CRLF) and one JSON object for an outage. An open
// outage has an empty end (null in JSON); its duration runs to the last
// moment the monitor was known to run. start_after and end_after are the
// moments after which the start and the end lie, to the millisecond, empty
// (null) where no bound is known.
// The clock, when given, speeds up the times of many records.
std::string csvHeader();
std::string csvRecord(const Outage& outage, LocalClock* clock = nullptr);
std::string jsonRecord(const Outage& outage, LocalClock* clock = nullptr);

// The same for a window of line quality: its family, start and end, the
// packets sent and received, the loss as a fraction with four decimals
// (rounded up, as the report's), and the round trips in milliseconds;
// the times are empty (null in JSON) when no reply came.
std::string qualityCsvHeader();
std::string qualityCsvRecord(const QualitySpan& span, LocalClock* clock = nullptr);
std::string qualityJsonRecord(const QualitySpan& span, LocalClock* clock = nullptr);

// A JSON string with its quotes; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

Exit runExport(Settings& settings, const CommandLine& line);

#endif
