#include "commands/period.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct tm localFields(time_t when) {
  struct tm fields;
  localtime_r(&when, &fields);
  return fields;
}

// Year, month and day of a count of days since 1970-01-01 in the
// proleptic Gregorian calendar.
void civilFromDays(long long days, int* year, int* month, int* day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

struct Clock {
  int year, month, day, hour, minute, second;
  long offset;
  bool texts;  // the date and the offset are the clock's texts, not the fields
};

// Writes value with at least width digits; the export writes two times per
// outage, which printf made the larger part of its time.
char* digits(char* out, long value, int width) {
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 20);
  while (count < width) reversed[count++] = '0';
  while (count > 0) *out++ = reversed[--count];
  return out;
}

// Writes a value of 0 to 99 as two digits, without the loop of digits():
// every time has five such fields.
char* twoDigits(char* out, long value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* writeDate(char* p, int year, int month, int day) {
  if (year < 0) *p++ = '-';
  p = digits(p, year < 0 ? -year : year, 4);
  *p++ = '-';
  p = twoDigits(p, month);
  *p++ = '-';
  return twoDigits(p, day);
}

char* writeOffset(char* p, long offset) {
  *p++ = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  p = twoDigits(p, offset / 3600 % 100);
  *p++ = ':';
  return twoDigits(p, offset / 60 % 60);
}

Clock clockOf(time_t when, LocalClock* cache) {
  Clock c;
  const long long seconds0 = static_cast<long long>(when);
  const long long key = seconds0 >= 0 ? seconds0 / 900 : (seconds0 - 899) / 900;
  if (cache && key != cache->bucket) {
    cache->bucket = key;
    const struct tm first = localFields(static_cast<time_t>(key * 900));
    const struct tm last = localFields(static_cast<time_t>(key * 900 + 899));
    cache->offset = first.tm_gmtoff;
    cache->offsetLength = static_cast<int>(writeOffset(cache->offsetText, cache->offset) -
                                           cache->offsetText);
    // Before 1970 the arithmetic below is not trusted.
    cache->uniform = first.tm_gmtoff == last.tm_gmtoff && key >= 0;
  }
  if (!cache || !cache->uniform) {
    const struct tm f = localFields(when);
    c = {f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, f.tm_gmtoff,
         false};
    return c;
  }
  const long long local = static_cast<long long>(when) + cache->offset;
  const long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const long long seconds = local - days * 86400;
  // The times of an export come in order, mostly many to a day: the text
  // of the last day's date is kept instead of computed again for each.
  if (days != cache->day) {
    int year = 0, month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);
    cache->dateLength = static_cast<int>(writeDate(cache->dateText, year, month, day) -
                                         cache->dateText);
    cache->day = days;
  }
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  c.offset = cache->offset;
  c.texts = true;
  return c;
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

char* writeFormatted(char* p, time_t when, char between, bool spaceBeforeOffset,
                     LocalClock* cache) {
  const Clock c = clockOf(when, cache);
  if (c.texts) {
    std::memcpy(p, cache->dateText, static_cast<size_t>(cache->dateLength));
    p += cache->dateLength;
  } else {
    p = writeDate(p, c.year, c.month, c.day);
  }
  *p++ = between;
  p = twoDigits(p, c.hour);
  *p++ = ':';
  p = twoDigits(p, c.minute);
  *p++ = ':';
  p = twoDigits(p, c.second);
  if (spaceBeforeOffset) *p++ = ' ';
  if (!c.texts) return writeOffset(p, c.offset);
  std::memcpy(p, cache->offsetText, static_cast<size_t>(cache->offsetLength));
  return p + cache->offsetLength;
}

std::string formatted(time_t when, char between, bool spaceBeforeOffset, LocalClock* cache) {
  char text[kTimeTextRoom];
  return std::string(text, writeFormatted(text, when, between, spaceBeforeOffset, cache));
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
  PeriodSplitter(unit).split(from, to, piece);
}

namespace {

// The start of the period after the one that begins at start, later than
// start in every zone: where a midnight does not exist, the next day's
// fields are asked from a point safely inside the day; 0 when even that
// gives no progress (a time the C library cannot convert).
time_t periodAfter(time_t start, PeriodUnit unit) {
  time_t next = nextPeriodStart(start, unit);
  if (next <= start) next = nextPeriodStart(periodStart(start + 3 * 3600, unit), unit);
  return next > start ? next : 0;
}

}  // namespace

void forEachPeriod(time_t from, time_t to, PeriodUnit unit,
                   const std::function<void(time_t)>& each) {
  if (unit == PeriodUnit::none) return;
  for (time_t p = periodStart(from, unit); p < to;) {
    each(p);
    const time_t next = periodAfter(p, unit);
    if (next == 0) return;
    p = next;
  }
}

void PeriodSplitter::split(time_t from, time_t to,
                           const std::function<void(time_t, time_t, time_t)>& piece) {
  if (unit_ == PeriodUnit::none) {
    piece(from, from, to);
    return;
  }
  // Most spans lie inside the period of the one before.
  if (start_ <= from && from < next_ && to <= next_) {
    piece(start_, from, to);
    return;
  }
  const PeriodUnit unit = unit_;
  time_t period = periodStart(from, unit);
  const auto remember = [this](time_t start) {
    const time_t next = periodAfter(start, unit_);
    start_ = start;
    // Without a next period the rest of the span lies in this one.
    next_ = next != 0 ? next : std::numeric_limits<time_t>::max();
  };
  remember(period);
  // An empty span still belongs to the period it lies in.
  if (from >= to) {
    piece(period, from, to);
    return;
  }
  while (from < to) {
    const time_t end = next_ < to ? next_ : to;
    piece(start_, from, end);
    from = end;
    if (from < to) remember(next_);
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

std::string isoTime(time_t when, LocalClock* cache) { return formatted(when, 'T', false, cache); }
char* writeIsoTime(char* out, time_t when, LocalClock* cache) {
  return writeFormatted(out, when, 'T', false, cache);
}

char* writeIsoTimeMillis(char* out, long long millis, LocalClock* cache) {
  const long long seconds = millis >= 0 ? millis / 1000 : -((999 - millis) / 1000);
  const long long fraction = millis - seconds * 1000;
  char* const end = writeFormatted(out, static_cast<time_t>(seconds), 'T', false, cache);
  // Before the offset, which is always "+hh:mm" or "-hh:mm".
  char* const offset = end - 6;
  std::memmove(offset + 4, offset, 6);
  offset[0] = '.';
  digits(offset + 1, static_cast<int>(fraction), 3);
  return end + 4;
}

std::string isoTimeMillis(long long millis, LocalClock* cache) {
  char text[kTimeTextRoom];
  return std::string(text, writeIsoTimeMillis(text, millis, cache));
}
std::string readableTime(time_t when, LocalClock* cache) {
  return formatted(when, ' ', true, cache);
}

std::string periodName(time_t start, PeriodUnit unit) {
  const struct tm f = localFields(start);
  char text[32];
  if (unit == PeriodUnit::month)
    std::snprintf(text, sizeof text, "%04d-%02d", f.tm_year + 1900, f.tm_mon + 1);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
  return text;
}
