// -report -html FILE: the report as one self-contained page (styles
// inline, no scripts, fonts or other files), fit to be mailed: the summary,
// a bar per day, a timeline per day and the list of outages.
#ifndef KELVO_COMMANDS_REPORT_PAGE_H
#define KELVO_COMMANDS_REPORT_PAGE_H

#include <cstddef>
#include <string>

#include "commands/report.h"

// The most outages the page lists, the most recent ones.
const size_t kPageOutages = 1000;

std::string reportPage(const ReportFigures& figures, const Settings& settings,
                       const std::string& host);

// Writes the page through a temporary file; false with the reason.
bool writeReportPage(const std::string& path, const ReportFigures& figures,
                     const Settings& settings, Failure* failure);

#endif
