// The run files run and run6: what the running instance knows of one
// family in this run, for -check to read. Four lines: "up" or "down", the
// Unix seconds of the start, of the beginning of the current outage (0
// while up), and the seconds of this run's completed outages. Replaced
// whole at the start and at every change of state, so a reader never sees
// half of one; only the pid file's lock says whether they are current.
#ifndef KELVO_STORE_RUN_FILE_H
#define KELVO_STORE_RUN_FILE_H

#include <ctime>
#include <string>


struct RunRecord {
  bool down = false;
  time_t started = 0;
  time_t downSince = 0;
  int downSeconds = 0;
};

// Replaces the file; false when it could not be. The monitor says nothing
// then: the file only serves -check, and the next change tries again.
bool writeRunRecord(const std::string& path, const RunRecord& record);

// False when the file is missing or is not a run file.
bool readRunRecord(const std::string& path, RunRecord* record);

// Removes a file a run that watched the family left behind.
void removeRunRecord(const std::string& path);

#endif
