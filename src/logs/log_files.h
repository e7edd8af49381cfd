// The plain and HTML logs: the HTML header and the start banner.
#ifndef KELVO_LOGS_LOG_FILES_H
#define KELVO_LOGS_LOG_FILES_H

#include <cstdio>
#include <string>

#include "config/settings.h"

// The host's node name as uname reports it.
std::string nodeName();

// Writes the five header lines into a file the caller opened for appending.
void writeHtmlHeader(FILE* file);

// One banner per log as the run's settings decide, then removes the status
// file. Never ends the process.
void writeStartBanner(const Settings& settings);

// Appends text to path (creating it), flushing, and closes it again. False
// when the file could not be opened or written. An empty name means the
// file is not kept: nothing is written.
bool appendToFile(const std::string& path, const std::string& text);

// The framing shared by the start banner and the turn mark: an empty line,
// a separator of 21 hyphens, the given lines (each with its newline), the
// separator again and an empty line.
std::string frameBanner(const std::string& lines);

#endif
