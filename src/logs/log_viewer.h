// The log viewer: a copy of the log, paged on a terminal.
#ifndef KELVO_LOGS_LOG_VIEWER_H
#define KELVO_LOGS_LOG_VIEWER_H

#include <cstdint>
#include <string>

// Prints the log, page by page when paging is wanted and standard output is
// a terminal. Ends the process with status 1 when there is no log to show,
// and through SIGINT on Control-C.
void showLogFile(const std::string& logFile, bool paging);

// Raw single-key input on standard input; -1 on failure, 0 on success.
int enterRawMode();
void leaveRawMode();

// Copies a file open for reading on fd to standard output line for line,
// giving a last line that lacks one its line feed. Writes in large blocks
// straight to the descriptor. Returns the number of bytes read.
std::uintmax_t copyLines(int fd);

#endif
