#include "commands/period.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct tm localFields(time_t when) {
  struct tm fields;
  localtime_r(&when, &fields);
  return fields;
}

// Midnight of the calendar day the fields name, after moving them by the
// days and months given; mktime carries overflowing fields over.
time_t midnight(struct tm fields, int days, int months) {
  fields.tm_mday += days;
  fields.tm_mon += months;
  fields.tm_hour = 0;
  fields.tm_min = 0;
  fields.tm_sec = 0;
  fields.tm_isdst = -1;
  return mktime(&fields);
}

std::string offsetText(const struct tm& fields) {
  long offset = fields.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600 % 100, offset / 60 % 60);
  return text;
}

std::string formatted(time_t when, const char* between, const char* beforeOffset) {
  const struct tm f = localFields(when);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%s%02d:%02d:%02d%s", f.tm_year + 1900,
                f.tm_mon + 1, f.tm_mday, between, f.tm_hour, f.tm_min, f.tm_sec, beforeOffset);
  return text + offsetText(f);
}

}  // namespace

bool parsePeriodUnit(const std::string& word, PeriodUnit* unit) {
  if (word == "day") *unit = PeriodUnit::day;
  else if (word == "week") *unit = PeriodUnit::week;
  else if (word == "month") *unit = PeriodUnit::month;
  else return false;
  return true;
}

time_t periodStart(time_t when, PeriodUnit unit) {
  const struct tm f = localFields(when);
  switch (unit) {
    case PeriodUnit::none: return when;
    case PeriodUnit::day: return midnight(f, 0, 0);
    case PeriodUnit::week: return midnight(f, -((f.tm_wday + 6) % 7), 0);
    case PeriodUnit::month: return midnight(f, 1 - f.tm_mday, 0);
  }
  return when;
}

time_t nextPeriodStart(time_t start, PeriodUnit unit) {
  const struct tm f = localFields(start);
  switch (unit) {
    case PeriodUnit::none: return start;
    case PeriodUnit::day: return midnight(f, 1, 0);
    case PeriodUnit::week: return midnight(f, 7, 0);
    case PeriodUnit::month: return midnight(f, 0, 1);
  }
  return start;
}

void splitAtPeriods(time_t from, time_t to, PeriodUnit unit,
                    const std::function<void(time_t, time_t, time_t)>& piece) {
  if (unit == PeriodUnit::none) {
    piece(from, from, to);
    return;
  }
  time_t period = periodStart(from, unit);
  // An empty span still belongs to the period it lies in.
  if (from >= to) {
    piece(period, from, to);
    return;
  }
  while (from < to) {
    time_t next = nextPeriodStart(period, unit);
    // A zone whose midnight does not exist could give no progress; the
    // next day's fields are asked from a point safely inside it.
    if (next <= from) next = nextPeriodStart(periodStart(from + 3 * 3600, unit), unit);
    const time_t end = next < to ? next : to;
    piece(period, from, end);
    from = end;
    period = next;
  }
}

bool parseLocalTime(const std::string& text, time_t* when, bool* dateOnly) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int used = 0;
  const char* s = text.c_str();
  if (std::sscanf(s, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10)
    return false;
  *dateOnly = text.size() == 10;
  if (!*dateOnly) {
    int more = 0;
    separator = text[10];
    if (separator != 'T' && separator != ' ') return false;
    if (std::sscanf(s + 11, "%2d:%2d%n", &hour, &minute, &more) != 2 || more != 5) return false;
    size_t end = 16;
    if (text.size() > end) {
      int secondsUsed = 0;
      if (std::sscanf(s + 16, ":%2d%n", &second, &secondsUsed) != 1 || secondsUsed != 3)
        return false;
      end = 19;
    }
    if (text.size() != end) return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digitPlace = i != 4 && i != 7 && i != 10 && i != 13 && i != 16;
    if (digitPlace && (text[i] < '0' || text[i] > '9')) return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  const time_t result = mktime(&fields);
  // 2026-02-30 would become March the 2nd: the day must stay what was written.
  if (result == static_cast<time_t>(-1) || fields.tm_mday != day || fields.tm_mon != month - 1)
    return false;
  *when = result;
  return true;
}

std::string isoTime(time_t when) { return formatted(when, "T", ""); }
std::string readableTime(time_t when) { return formatted(when, " ", " "); }

std::string periodName(time_t start, PeriodUnit unit) {
  const struct tm f = localFields(start);
  char text[32];
  if (unit == PeriodUnit::month)
    std::snprintf(text, sizeof text, "%04d-%02d", f.tm_year + 1900, f.tm_mon + 1);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  return text;
}
