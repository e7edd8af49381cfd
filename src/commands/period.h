// Calendar arithmetic for the report, in local time: where a day, a week
// (from Monday) or a month begins, dates read from the command line, and
// times written with their UTC offset. Every boundary comes from mktime on
// the calendar fields, so a day of 23 or 25 hours keeps its true length.
#ifndef KELVO_COMMANDS_PERIOD_H
#define KELVO_COMMANDS_PERIOD_H

#include <climits>
#include <ctime>
#include <functional>
#include <string>

enum class PeriodUnit { none, day, week, month };

// "day", "week" or "month"; false for any other word.
bool parsePeriodUnit(const std::string& word, PeriodUnit* unit);

// The beginning of the period that holds when, and of the one after the
// period that begins at start. With PeriodUnit::none there is one period.
time_t periodStart(time_t when, PeriodUnit unit);
time_t nextPeriodStart(time_t start, PeriodUnit unit);

// Cuts [from, to) at the period boundaries, in order; each piece comes with
// the start of its period.
void splitAtPeriods(time_t from, time_t to, PeriodUnit unit,
                    const std::function<void(time_t period, time_t from, time_t to)>& piece);

// The same, remembering the last period: spans that lie in it, as the
// outages of one day mostly do, cost no calendar arithmetic.
class PeriodSplitter {
 public:
  explicit PeriodSplitter(PeriodUnit unit) : unit_(unit) {}
  void split(time_t from, time_t to,
             const std::function<void(time_t period, time_t from, time_t to)>& piece);

 private:
  PeriodUnit unit_;
  time_t start_ = 1;
  time_t next_ = 0;
};

// Calls each with the start of every period that overlaps [from, to), in
// order. Every step moves on, whatever the zone's midnights do, and the
// walk never goes past to.
void forEachPeriod(time_t from, time_t to, PeriodUnit unit, const std::function<void(time_t)>& each);

// YYYY-MM-DD, or with a time of day: YYYY-MM-DDTHH:MM[:SS] (a space for
// the T too), in local time. *dateOnly tells the two apart.
bool parseLocalTime(const std::string& text, time_t* when, bool* dateOnly);

// What a command that writes many times remembers of the zone: within a
// quarter hour whose two ends have the same UTC offset no zone changes its
// offset, so the offset is asked of the C library once per quarter hour
// and the fields are plain arithmetic. One lives as long as one command,
// in which the zone stays the same.
struct LocalClock {
  long long bucket = -1;  // the quarter hour last asked, in seconds / 900
  long offset = 0;
  bool uniform = false;
  char offsetText[8] = {};  // the offset as a time ends with it: +02:00
  int offsetLength = 0;
  long long day = LLONG_MIN;  // the local day last written, in days since 1970
  char dateText[24] = {};     // and its date: 2026-03-29
  int dateLength = 0;
};

// 2026-03-29T14:02:11+02:00 for programs, and 2026-03-29 14:02:11 +02:00
// for people. Without a clock every time asks the C library.
std::string isoTime(time_t when, LocalClock* cache = nullptr);
std::string readableTime(time_t when, LocalClock* cache = nullptr);
// The ISO time of Unix milliseconds, with three decimals:
// 2026-03-29T14:02:11.250+02:00.
std::string isoTimeMillis(long long millis, LocalClock* cache = nullptr);

// isoTime and isoTimeMillis written into out, which has room for
// kTimeTextRoom bytes, for an export that writes millions of them; the end
// of the text.
const int kTimeTextRoom = 40;
char* writeIsoTime(char* out, time_t when, LocalClock* cache);
char* writeIsoTimeMillis(char* out, long long millis, LocalClock* cache);

// The name of a period: 2026-03-29 for a day and for the week that begins
// then, 2026-03 for a month.
std::string periodName(time_t start, PeriodUnit unit);

#endif
