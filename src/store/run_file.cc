#include "store/run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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

// Seconds of the steady clock, not negative and below 10^12 (31,000
// years), so that no arithmetic on them, in milliseconds, can overflow.
bool readSteady(std::istream& in, double* value) {
  std::string line;
  if (!std::getline(in, line) || line.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(line.c_str(), &end);
  return *end == '\0' && std::isfinite(*value) && *value >= 0 && *value < 1e12;
}

// The last line, the end of the last check, has this width without its
// line feed, so that it can be rewritten in place.
const int kCheckWidth = 20;

std::string checkField(double lastCheck) {
  char text[64];
  std::snprintf(text, sizeof text, "%0*.3f\n", kCheckWidth, lastCheck < 0 ? 0.0 : lastCheck);
  return text;
}

std::string steadyLine(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f\n", seconds);
  return text;
}

// Wall-clock times the monitor can write: not before 1970 and short of
// the year 33658, so that differences of two of them cannot overflow.
bool plausibleTime(long long when) { return when >= 0 && when < (1LL << 40); }

}  // namespace

bool writeRunRecord(const std::string& path, const RunRecord& record) {
  const std::string content = std::string(record.down ? "down" : "up") + "\n" +
                              std::to_string(static_cast<long long>(record.started)) + "\n" +
                              std::to_string(static_cast<long long>(record.downSince)) + "\n" +
                              std::to_string(record.downSeconds) + "\n" +
                              steadyLine(record.startedSteady) +
                              steadyLine(record.downSinceSteady) + steadyLine(record.staleAfter) +
                              checkField(record.lastCheck);
  Failure failure;
  return replaceFile(path, content, &failure);
}

bool markRunChecked(const std::string& path, double lastCheck) {
  // After every check of every family: replacing the file each time would
  // cost a temporary file, an fsync and a rename per check, where the one
  // fixed-width field in place costs a write. Nothing is synced, as the
  // field matters only while the instance runs; a crash leaves the file
  // whole either way, since the field keeps its width.
  const int fd = openRegular(path, O_WRONLY);
  if (fd < 0) return false;
  struct stat info;
  const std::string field = checkField(lastCheck);
  bool written = fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(field.size());
  if (written) {
    const off_t at = info.st_size - static_cast<off_t>(field.size());
    written = pwrite(fd, field.data(), field.size(), at) == static_cast<ssize_t>(field.size());
  }
  return close(fd) == 0 && written;
}

bool readRunRecord(const std::string& path, RunRecord* record) {
  // A read at the moment the monitor rewrites the last line could see part
  // of the old and part of the new digits; two reads that agree cannot.
  std::string content;
  std::string again;
  if (!readWholeFile(path, &content)) return false;
  for (int tries = 0; tries < 3; ++tries) {
    if (!readWholeFile(path, &again)) return false;
    if (again == content) break;
    content.swap(again);
  }
  std::istringstream in(content);
  std::string state;
  long long started = 0;
  long long downSince = 0;
  long long downSeconds = 0;
  if (!std::getline(in, state) || (state != "up" && state != "down")) return false;
  if (!readNumber(in, &started) || !readNumber(in, &downSince) || !readNumber(in, &downSeconds))
    return false;
  if (downSeconds < 0 || downSeconds > 0x7fffffff) return false;
  if (!plausibleTime(started) || !plausibleTime(downSince)) return false;
  RunRecord read;
  read.down = state == "down";
  read.started = static_cast<time_t>(started);
  read.downSince = static_cast<time_t>(downSince);
  read.downSeconds = static_cast<int>(downSeconds);
  if (in.peek() != std::char_traits<char>::eof()) {
    if (!readSteady(in, &read.startedSteady) || !readSteady(in, &read.downSinceSteady) ||
        !readSteady(in, &read.staleAfter) || !readSteady(in, &read.lastCheck) ||
        in.peek() != std::char_traits<char>::eof())
      return false;
    read.steady = true;
  }
  *record = read;
  return true;
}

void removeRunRecord(const std::string& path) { std::remove(path.c_str()); }
