// Records held back while their file cannot take them (a full disk): kept
// in order per file and written before the next record to the same file,
// so that a full disk delays records instead of losing them. The monitor
// owns one for its whole life; the log, HTML log, failed-probe and history
// records all go through it.
#ifndef KELVO_STORE_BACKLOG_H
#define KELVO_STORE_BACKLOG_H

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A file keeps at most this many records waiting; what comes after them is
// lost, and counted, until the file takes records again. The bound keeps
// the memory of a disk that stays full for days at a few MiB.
const size_t kMostWaitingRecords = 10000;

struct WaitingRecords {
  std::deque<std::string> records;  // each whole, in order
  unsigned mode = 0666;             // for the file, when it has to be created
  long long lost = 0;               // records that found the backlog full
};

struct Backlog {
  std::map<std::string, WaitingRecords> waiting;  // by path
  // What the monitor is to say, whole lines ("kelvo: ..."): that a file's
  // backlog is full, once until it is written, and how many records it
  // lost then.
  std::vector<std::string> notices;
};

// Appends record to path behind what waits for it, creating the file with
// mode; false when it had to wait (or was lost). An empty path keeps no
// file: nothing is written or kept.
bool appendRecord(Backlog& backlog, const std::string& path, const std::string& record,
                  unsigned mode = 0666);

// Writes what waits, record by record in each file's order, as far as the
// files take them; false when some still waits.
bool flushBacklog(Backlog& backlog);

// Gives up what still waits, at the end of the instance: a notice per file
// says how many records were lost.
void abandonBacklog(Backlog& backlog);

// The notices gathered since the last call, in order.
std::vector<std::string> takeBacklogNotices(Backlog& backlog);

#endif
