/*
 * Appends failed-probe records to a text file and reads them back. A header line of family tag and
 * time is all that marks where the record before it ends, so the scan streams the file and holds
 * one record at a time.
 */
#include "store/failed_probe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/files.h"

namespace {

// Indexed by indexOf(family); both are 7 characters long, which readHeader relies on to compare
// and skip the tag.
const char* const kTags[] = {"[IPv4] ", "[IPv6] "};

// The time of a record's first line, "[IPv4] Mon Jan  2 10:00:00 2023" as
// timeText writes it, read as local time; false for any other line.
bool readHeader(const std::string& line, Family* family, time_t* when) {
  int found = -1;
  for (const Family each : kFamilies)
    if (line.compare(0, 7, kTags[indexOf(each)]) == 0) found = indexOf(each);
  if (found < 0) return false;
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char day[4] = {0};
  char month[4] = {0};
  struct tm local;
  std::memset(&local, 0, sizeof local);
  int consumed = 0;
  // %n is not counted in the result, so 7 means every field was read; consumed then rules out
  // trailing text.
  if (std::sscanf(line.c_str() + 7, "%3s %3s %d %d:%d:%d %d%n", day, month, &local.tm_mday,
                  &local.tm_hour, &local.tm_min, &local.tm_sec, &local.tm_year, &consumed) != 7 ||
      static_cast<size_t>(consumed) + 7 != line.size())
    return false;
  // "Apr" is found at 9, giving month 3; "ebM" is found at 4, no multiple of 3, and is refused.
  const char* at = std::strstr(kMonths, month);
  if (!at || std::strlen(month) != 3 || (at - kMonths) % 3 != 0) return false;
  local.tm_mon = static_cast<int>(at - kMonths) / 3;
  local.tm_year -= 1900;
  local.tm_isdst = -1;
  *when = mktime(&local);
  *family = kFamilies[found];
  return *when != static_cast<time_t>(-1);
}

// lineCount may exceed the lines held: with 2 held of 4, the last one blank, it drops to 3 and
// nothing is popped.
void handOn(FailedProbeRecord& record, size_t blanks,
            const std::function<void(const FailedProbeRecord&)>& each) {
  // The blank lines at the end of a record are its separator.
  record.lineCount -= blanks;
  while (record.lines.size() > record.lineCount) record.lines.pop_back();
  each(record);
}

}  // namespace

bool appendFailedProbeRecord(Backlog& backlog, Family family, const std::string& path,
                             const std::string& when, const std::string& output) {
  return appendRecord(backlog, path, kTags[indexOf(family)] + when + output + "\n");
}

bool scanFailedProbeRecords(const std::string& path, size_t kept,
                            const std::function<void(const FailedProbeRecord&)>& each) {
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  std::FILE* file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return false;
  }
  FailedProbeRecord record;
  bool inRecord = false;
  size_t blanks = 0;  // the blank lines that end what was read so far
  char buffer[4096];
  std::string line;
  bool cut = false;  // the rest of a long line is being passed over
  while (std::fgets(buffer, sizeof buffer, file)) {
    const size_t length = std::strlen(buffer);
    const bool whole = length > 0 && buffer[length - 1] == '\n';
    if (!cut) line.append(buffer, whole ? length - 1 : length);
    // Only the first 4095 bytes of a long line are kept; line is not cleared until its end
    // arrives.
    if (!whole && !std::feof(file)) {
      cut = true;
      continue;
    }
    cut = false;
    Family family;
    time_t when;
    if (readHeader(line, &family, &when)) {
      if (inRecord) handOn(record, blanks, each);
      record = FailedProbeRecord();
      record.family = family;
      record.when = when;
      inRecord = true;
      blanks = 0;
    } else if (inRecord) {
      // A later non-blank line resets the count, so blank lines inside a record stay.
      blanks = line.empty() ? blanks + 1 : 0;
      if (record.lines.size() < kept) record.lines.push_back(line);
      ++record.lineCount;
    }
    line.clear();
  }
  const bool read = !std::ferror(file);
  std::fclose(file);
  // No header follows the last record, so it is handed on here, even after a read error.
  if (inRecord) handOn(record, blanks, each);
  return read;
}
