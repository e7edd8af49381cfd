// The status file: one snapshot of what the connection is doing, replaced
// whole at every start and every change of state, read by -status and
// -detach. Lines by position: 1 the state, 2 since when, 3 empty, 4 to 11
// targets, intervals and files, 12 the run mode of the start. Which of
// those lines a snapshot has depends on its kind: the IPv6 snapshots stop
// early, in the middle of a line, and the IPv6 up snapshot shows the IPv6
// values in the IPv4 places.
#ifndef KELVO_STORE_STATUS_FILE_H
#define KELVO_STORE_STATUS_FILE_H

#include <string>

#include "base/messages.h"
#include "config/settings.h"

// What the snapshots show of the run's settings, by family index.
struct StatusView {
  std::string path;
  std::string target[2];
  std::string logFile[2];
  std::string htmlFile[2];
  int interval = 0;
  int dinterval = 0;
};

StatusView statusViewOf(const std::string& statFile, const FamilyConfig (&families)[2],
                        int interval, int dinterval);

// The status of a first run: "UP" and "JUSTSTARTED". False when the file
// cannot be opened.
bool appendFirstRunStatus(const std::string& statFile);

// Removes the old run's snapshot; false with "Could not remove status
// file" and the reason.
bool removeStatusFile(const std::string& statFile, Failure* failure);

// Lines 1 to 11 of the snapshot written at every start, the lines of a
// family the run leaves out empty.
bool writeStartSnapshot(const StatusView& view, FamilyChoice only, Failure* failure);

// Line 12: how the instance was started.
void appendRunMode(const std::string& statFile, bool daemonized);

// Replaces the status file with the family's down or up snapshot; when is
// the time text of the change. The old snapshot stays whole on failure, and
// *failure holds the kind's own words for it.
bool writeStatusSnapshot(const StatusView& view, Family family, bool down,
                         const std::string& when, Failure* failure);

// Whether the start snapshot says the instance went into the background.
bool statusSaysDaemonized(const std::string& statFile);

// Lines 1 to 11 with their labels, as -status prints them.
std::string labelledStatus(const std::string& statFile);

#endif
