/*
 * Appends records to files and keeps those a file does not take in a queue per path. appendRecord
 * drains the path's queue first and writes the new record directly only when nothing waits, which
 * keeps a file's records in order. An entry in waiting exists only while it holds a record, so an
 * empty map means that nothing waits.
 */
#include "store/backlog.h"

#include <iterator>

#include "base/files.h"

namespace {

// Writes the records waiting for the entry's file as far as it takes them;
// true (and the entry gone) when none waits any more.
bool writeWaiting(Backlog& backlog, std::map<std::string, WaitingRecords>::iterator entry) {
  WaitingRecords& waiting = entry->second;
  const size_t written = appendRecords(entry->first, waiting.records, waiting.mode);
  waiting.records.erase(waiting.records.begin(), waiting.records.begin() + written);
  if (!waiting.records.empty()) return false;
  if (waiting.lost > 0)
    backlog.notices.push_back("kelvo: " + entry->first + ": " + std::to_string(waiting.lost) +
                              (waiting.lost == 1 ? " record was" : " records were") +
                              " lost while it could not be written\n");
  // Invalidates entry and the reference waiting, and drops the lost count, so a later full backlog
  // is announced anew.
  backlog.waiting.erase(entry);
  return true;
}

void hold(Backlog& backlog, const std::string& path, WaitingRecords& waiting,
          const std::string& record) {
  if (waiting.records.size() < kMostWaitingRecords) {
    waiting.records.push_back(record);
    return;
  }
  // With 10000 waiting, record 10001 raises lost from 0 and is announced; record 10002 is only
  // counted.
  if (waiting.lost++ == 0)
    backlog.notices.push_back("kelvo: " + path + ": " + std::to_string(kMostWaitingRecords) +
                              " records wait to be written; the ones after them are lost "
                              "until it takes records again\n");
}

}  // namespace

bool appendRecord(Backlog& backlog, const std::string& path, const std::string& record,
                  unsigned mode) {
  if (path.empty()) return false;
  const auto found = backlog.waiting.find(path);
  if (found != backlog.waiting.end() && !writeWaiting(backlog, found)) {
    // found is still valid here, since writeWaiting erases the entry only when it returns true.
    hold(backlog, path, found->second, record);
    return false;
  }
  if (appendToFile(path, record, mode)) return true;
  WaitingRecords& waiting = backlog.waiting[path];
  waiting.mode = mode;
  hold(backlog, path, waiting, record);
  return false;
}

bool flushBacklog(Backlog& backlog) {
  for (auto entry = backlog.waiting.begin(); entry != backlog.waiting.end();) {
    // Taken first, since writeWaiting may erase entry; erasing from a map leaves the other
    // iterators valid.
    const auto next = std::next(entry);
    writeWaiting(backlog, entry);
    entry = next;
  }
  return backlog.waiting.empty();
}

void abandonBacklog(Backlog& backlog) {
  for (const auto& [path, waiting] : backlog.waiting) {
    // 10000 still queued and 5 lost before are reported as 10005.
    const long long lost = waiting.lost + static_cast<long long>(waiting.records.size());
    backlog.notices.push_back("kelvo: " + path + ": " + std::to_string(lost) +
                              (lost == 1 ? " record" : " records") +
                              " could not be written before the end\n");
  }
  backlog.waiting.clear();
}

std::vector<std::string> takeBacklogNotices(Backlog& backlog) {
  std::vector<std::string> notices;
  notices.swap(backlog.notices);
  return notices;
}
