// -report -html FILE: the report as one self-contained page (styles
// inline, no scripts, fonts or other files), fit to be mailed: the summary,
// a bar per day, a timeline per day and the list of outages.
#ifndef KELVO_COMMANDS_REPORT_PAGE_H
#define KELVO_COMMANDS_REPORT_PAGE_H

#include <cstddef>
#include <string>
#include <vector>

#include "commands/report.h"

// The most outages the page lists, the most recent ones.
const size_t kPageOutages = 1000;

// The most lines of the failed probes the page shows of one outage.
const size_t kEvidenceLines = 20;

// What the failed-probe files hold of one outage the page lists: the
// lines of the records of its checks, at most kEvidenceLines, and how
// many more there were.
struct OutageEvidence {
  bool found = false;  // a record of the outage was there, lines or not
  std::vector<std::string> lines;
  size_t more = 0;
};

// The evidence of each outage of figures.latest, in that order, from the
// failed-probe files the settings name (errfile, errfile6). A record
// belongs to the outage of its family that began last before it, when it
// was written within the outage or the time its drop's check may take.
std::vector<OutageEvidence> gatherEvidence(const ReportFigures& figures, const Settings& settings);

std::string reportPage(const ReportFigures& figures, const Settings& settings,
                       const std::string& host, const std::vector<OutageEvidence>& evidence);

// Writes the page through a temporary file; false with the reason.
bool writeReportPage(const std::string& path, const ReportFigures& figures,
                     const Settings& settings, Failure* failure);

#endif
