// The time text every record carries.
#ifndef KELVO_BASE_TIME_TEXT_H
#define KELVO_BASE_TIME_TEXT_H

#include <ctime>
#include <string>

// The local time in the layout of asctime, with its trailing newline.
std::string timeText(time_t when);

#endif
