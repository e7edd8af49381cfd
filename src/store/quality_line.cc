/*
 * Turns a quality record into one tab-separated line of text and back. Times are kept to the
 * microsecond, written as milliseconds with three decimals, so a finer value comes back rounded.
 * The parser accepts a line only as a whole, and its length must leave out the line feed that the
 * writer appends.
 */
#include "store/quality_line.h"

#include <cmath>
#include <cstring>

#include "config/family.h"

namespace {

const size_t kFields = 10;

// Milliseconds as microseconds, the resolution the line keeps.
long long microseconds(double ms) {
  // A negative value or NaN fails the comparison and becomes 0, so no sign ever reaches the text.
  return ms > 0 ? std::llround(ms * 1000) : 0;
}

// "20.512": written digit by digit, since printf would follow the
// locale's decimal point.
std::string millisecondsText(double ms) {
  const long long us = microseconds(ms);
  // Adding 1000 keeps the leading zeros of the fraction: 20005 us gives "1005", cut to "005",
  // hence "20.005".
  const std::string fraction = std::to_string(1000 + us % 1000);
  return std::to_string(us / 1000) + "." + fraction.substr(1);
}

struct Field {
  const char* text = nullptr;
  size_t length = 0;
};

bool wholeNumber(const Field& field, long long* value) {
  // Eighteen digits always fit in a long long, so the sum below cannot overflow.
  if (field.length == 0 || field.length > 18) return false;
  long long result = 0;
  for (size_t i = 0; i < field.length; ++i) {
    const char c = field.text[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// "20.512", "20.5" or "20" as microseconds.
bool timeField(const Field& field, long long* us) {
  const char* point = static_cast<const char*>(std::memchr(field.text, '.', field.length));
  const size_t wholeLength = point ? static_cast<size_t>(point - field.text) : field.length;
  long long whole = 0;
  // Twelve digits leave room for the multiplication by 1000; an empty whole part, as in ".5", is
  // refused.
  if (wholeLength > 12 || !wholeNumber({field.text, wholeLength}, &whole)) return false;
  long long thousandths = 0;
  if (point) {
    const size_t decimals = field.length - wholeLength - 1;
    if (decimals == 0 || decimals > 3 || !wholeNumber({point + 1, decimals}, &thousandths))
      return false;
    // Scales short fractions up: "20.5" reads 5, which becomes 500, giving 20500 us.
    for (size_t i = decimals; i < 3; ++i) thousandths *= 10;
  }
  *us = whole * 1000 + thousandths;
  return true;
}

}  // namespace

double lostShare(const QualityFigures& figures) {
  // Nothing sent counts as no loss and avoids dividing by zero.
  if (figures.sent <= 0) return 0;
  return static_cast<double>(figures.sent - figures.received) /
         static_cast<double>(figures.sent);
}

std::string qualityLine(const QualityRecord& record) {
  const QualityFigures& f = record.figures;
  std::string line = std::to_string(static_cast<long long>(record.end)) + "\tquality\t" +
                     familyDigit(record.family) + "\t" + std::to_string(f.seconds) + "\t" +
                     std::to_string(f.sent) + "\t" + std::to_string(f.received);
  // Without replies the four times stay empty but their tabs are written, so the line still has
  // ten fields.
  for (const double ms : {f.minMs, f.medianMs, f.p95Ms, f.maxMs})
    line += "\t" + (f.replied ? millisecondsText(ms) : std::string());
  return line + "\n";
}

bool parseQualityLine(const char* text, size_t length, QualityRecord* record) {
  Field fields[kFields];
  size_t count = 0;
  for (const char* begin = text;; ++count) {
    const char* end = text + length;
    const char* tab = static_cast<const char*>(std::memchr(begin, '\t', end - begin));
    // An eleventh field is refused here, before it would be stored past the array.
    if (count == kFields) return false;
    fields[count] = {begin, static_cast<size_t>((tab ? tab : end) - begin)};
    if (!tab) break;
    begin = tab + 1;
  }
  if (count + 1 != kFields || fields[1].length != 7 ||
      std::memcmp(fields[1].text, "quality", 7) != 0 || fields[2].length != 1)
    return false;

  // Filled apart from *record, which stays untouched when a later field is refused.
  QualityRecord read;
  long long end = 0;
  if (!wholeNumber(fields[0], &end)) return false;
  read.end = static_cast<time_t>(end);
  if (fields[2].text[0] == familyDigit(Family::ipv4))
    read.family = Family::ipv4;
  else if (fields[2].text[0] == familyDigit(Family::ipv6))
    read.family = Family::ipv6;
  else
    return false;
  QualityFigures& f = read.figures;
  if (!wholeNumber(fields[3], &f.seconds) || !wholeNumber(fields[4], &f.sent) ||
      !wholeNumber(fields[5], &f.received) || f.received > f.sent)
    return false;

  size_t empty = 0;
  for (size_t i = 6; i < kFields; ++i) empty += fields[i].length == 0;
  // All four times empty means no replies; if only some are, timeField refuses the empty one
  // below.
  if (empty == 4) {
    *record = read;
    return true;
  }
  long long us[4];
  // The times must not decrease from minimum to maximum; equal neighbours pass.
  for (size_t i = 0; i < 4; ++i)
    if (!timeField(fields[6 + i], &us[i]) || (i > 0 && us[i] < us[i - 1])) return false;
  f.replied = true;
  f.minMs = us[0] / 1000.0;
  f.medianMs = us[1] / 1000.0;
  f.p95Ms = us[2] / 1000.0;
  f.maxMs = us[3] / 1000.0;
  *record = read;
  return true;
}
