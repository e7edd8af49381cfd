#include "store/backlog.h"

#include "base/files.h"

bool appendRecord(Backlog& backlog, const std::string& path, const std::string& record) {
  if (path.empty()) return false;
  const auto found = backlog.waiting.find(path);
  if (found == backlog.waiting.end()) {
    if (appendToFile(path, record)) return true;
    backlog.waiting[path] = record;
    return false;
  }
  found->second += record;
  if (!appendToFile(path, found->second)) return false;
  backlog.waiting.erase(found);
  return true;
}

bool flushBacklog(Backlog& backlog) {
  for (auto entry = backlog.waiting.begin(); entry != backlog.waiting.end();) {
    if (appendToFile(entry->first, entry->second))
      entry = backlog.waiting.erase(entry);
    else
      ++entry;
  }
  return backlog.waiting.empty();
}
