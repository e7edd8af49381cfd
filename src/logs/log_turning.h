#ifndef KELVO_LOGS_LOG_TURNING_H
#define KELVO_LOGS_LOG_TURNING_H

#include <string>

// Moves the log to the lowest free name log.0 ... log.1000 and starts a new
// log with the turn mark. Ends the process with status 1 on failure.
void turnLogFile(const std::string& logFile);

#endif
