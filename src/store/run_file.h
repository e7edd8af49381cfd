// The run files run and run6: what the running instance knows of one
// family in this run, for -check to read. The first four lines: "up" or
// "down", the Unix seconds of the start, of the beginning of the current
// outage (0 while up), and the seconds of this run's completed outages.
// Then the same moments on the steady clock (platform/process.h's
// steadySeconds, which every process of the machine reads alike), so that
// -check measures the run by that clock: the start, the beginning of the
// current outage (0 while up), the seconds after which a last check counts
// as stale, and the end of the last check. The file is replaced whole at
// the start and at every change of state, so a reader never sees half of
// one; the last line alone is rewritten in place after every check. Only
// the pid file's lock says whether the file is current. A file of four
// lines (from an earlier version) reads without the steady values.
#ifndef KELVO_STORE_RUN_FILE_H
#define KELVO_STORE_RUN_FILE_H

#include <ctime>
#include <string>

struct RunRecord {
  bool down = false;
  time_t started = 0;
  time_t downSince = 0;
  int downSeconds = 0;
  bool steady = false;         // the steady values below are known
  double startedSteady = 0;
  double downSinceSteady = 0;  // 0 while up
  double staleAfter = 0;       // seconds without a check after which the instance hangs
  double lastCheck = 0;        // when the last check ended
};

// Replaces the file; false when it could not be. The monitor says nothing
// then: the file only serves -check, and the next change tries again.
bool writeRunRecord(const std::string& path, const RunRecord& record);

// Rewrites the end of the last check in the file that writeRunRecord made,
// in place, without making a file that is missing; false when it could not.
bool markRunChecked(const std::string& path, double lastCheck);

// False when the file is missing or is not a run file.
bool readRunRecord(const std::string& path, RunRecord* record);

// Removes a file a run that watched the family left behind.
void removeRunRecord(const std::string& path);

#endif
