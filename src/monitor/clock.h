// The clock, behind a seam so that tests can set the time, and the time
// text that every record carries.
#ifndef KELVO_MONITOR_CLOCK_H
#define KELVO_MONITOR_CLOCK_H

#include <ctime>
#include <string>

// The current time; tests may point this at their own clock.
extern time_t (*currentTime)();

// The local time in the layout of asctime, with its trailing newline.
std::string timeText(time_t when);

#endif
