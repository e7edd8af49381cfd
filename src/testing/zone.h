// Sets the time zone for one test and puts the previous one back, so that
// the calendar arithmetic can be tried in a zone with daylight saving time.
#ifndef KELVO_TESTING_ZONE_H
#define KELVO_TESTING_ZONE_H

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace scratch {

class Zone {
 public:
  explicit Zone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Local time fields to seconds, as a person would name the moment.
inline time_t localTime(int year, int month, int day, int hour = 0, int minute = 0) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  return mktime(&fields);
}

}  // namespace scratch

#endif
