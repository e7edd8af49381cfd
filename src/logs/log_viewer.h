// The log viewer: a copy of the log, paged on a terminal.
#ifndef KELVO_LOGS_LOG_VIEWER_H
#define KELVO_LOGS_LOG_VIEWER_H

#include <string>

// Prints the log, page by page when paging is wanted and standard output is
// a terminal. Ends the process with status 1 when there is no log to show,
// and through SIGINT on Control-C.
void showLogFile(const std::string& logFile, bool paging);

// Raw single-key input on standard input; -1 on failure, 0 on success.
int enterRawMode();
void leaveRawMode();

#endif
