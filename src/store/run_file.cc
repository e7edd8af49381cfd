#include "store/run_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/files.h"

namespace {

// A whole decimal number that fits, sign allowed; nothing else on the line.
bool readNumber(std::istream& in, long long* value) {
  std::string line;
  if (!std::getline(in, line) || line.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(line.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

bool writeRunRecord(const std::string& path, const RunRecord& record) {
  const std::string content = std::string(record.down ? "down" : "up") + "\n" +
                              std::to_string(static_cast<long long>(record.started)) + "\n" +
                              std::to_string(static_cast<long long>(record.downSince)) + "\n" +
                              std::to_string(record.downSeconds) + "\n";
  Failure failure;
  return replaceFile(path, content, &failure);
}

bool readRunRecord(const std::string& path, RunRecord* record) {
  std::string content;
  if (!readWholeFile(path, &content)) return false;
  std::istringstream in(content);
  std::string state;
  long long started = 0;
  long long downSince = 0;
  long long downSeconds = 0;
  if (!std::getline(in, state) || (state != "up" && state != "down")) return false;
  if (!readNumber(in, &started) || !readNumber(in, &downSince) || !readNumber(in, &downSeconds))
    return false;
  if (downSeconds < 0 || downSeconds > 0x7fffffff) return false;
  record->down = state == "down";
  record->started = static_cast<time_t>(started);
  record->downSince = static_cast<time_t>(downSince);
  record->downSeconds = static_cast<int>(downSeconds);
  return true;
}

void removeRunRecord(const std::string& path) { std::remove(path.c_str()); }
