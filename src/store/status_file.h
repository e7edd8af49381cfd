// The status file: one snapshot of what the connection is doing, replaced
// whole at every start and every change of state, read by -status and
// -detach. Lines by position: 1 the state, 2 since when, 3 empty, 4 to 11
// targets, intervals and files, 12 the run mode of the start.
#ifndef KELVO_STORE_STATUS_FILE_H
#define KELVO_STORE_STATUS_FILE_H

#include <string>

#include "config/settings.h"

// The status of a first run: "UP" and "JUSTSTARTED". False when the file
// cannot be opened.
bool appendFirstRunStatus(const std::string& statFile);

// Removes the old run's snapshot; a failure is reported, not fatal.
void removeStatusFile(const std::string& statFile);

// Lines 1 to 11 of the snapshot written at every start; false, said on
// standard output, when the file could not be replaced.
bool writeStartSnapshot(const Settings& settings);

// Line 12: how the instance was started.
void appendRunMode(const std::string& statFile, bool daemonized);

// Replaces the status file with the family's down or up snapshot; when is
// the time text of the change. A failure is reported, not fatal.
void writeStatusSnapshot(Family family, bool down, const std::string& when,
                         const Settings& settings);

// Whether the start snapshot says the instance went into the background.
bool statusSaysDaemonized(const std::string& statFile);

// Prints lines 1 to 11 with their labels (-status).
void printStatusLines(const std::string& statFile);

#endif
