// The monitor's console. A foreground instance prints a line per check; a
// quiet one, whose output usually ends up in a service manager's journal,
// prints only the changes of state, and no bell. Every console line of the
// cycle and the probes goes through here, so that the switches are asked
// in one place.
#ifndef KELVO_MONITOR_CONSOLE_H
#define KELVO_MONITOR_CONSOLE_H

#include <string>

#include "config/settings.h"

struct Console {
  bool quiet = false;   // only the changes of state
  bool nobeep = false;  // no bell
  bool syslog = false;  // the changes of state also to the system log
};

Console consoleOf(const Settings& settings);

// A line about the check under way (a probe sent, a fallback asked): left
// out when quiet.
void sayCheckLine(const Console& console, const std::string& line);

// The three bells of a returning connection, unless nobeep or quiet.
void ringReturnBell(const Console& console);

// The one line of a change of state: "IPv4: Connection down: <time>" or
// "IPv4: connection up: <time>, down for 00:00:12". when is the time text
// with its newline.
std::string changeLine(Family family, bool down, const std::string& when, int downTime);

// Tells of a change of state: on the console when quiet (the other lines
// already told of it otherwise), and to the system log when asked to.
void announceChange(const Console& console, Family family, bool down, const std::string& when,
                    int downTime);

#endif
