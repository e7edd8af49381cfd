// Records held back while their file cannot take them (a full disk): kept
// in order per file and written before the next record to the same file,
// so that a full disk delays records instead of losing them. The monitor
// owns one for its whole life.
#ifndef KELVO_STORE_BACKLOG_H
#define KELVO_STORE_BACKLOG_H

#include <map>
#include <string>

struct Backlog {
  std::map<std::string, std::string> waiting;  // by path, the records in order
};

// Appends record to path behind what waits for it; false when it had to
// wait. An empty path keeps no file: nothing is written or kept.
bool appendRecord(Backlog& backlog, const std::string& path, const std::string& record);

// Writes what waits; false when some still does.
bool flushBacklog(Backlog& backlog);

#endif
