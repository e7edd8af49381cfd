// The viewers of -log and -err: a copy of the log, paged on a terminal,
// and the failed-probe file as it is.
#ifndef KELVO_COMMANDS_LOG_VIEWER_H
#define KELVO_COMMANDS_LOG_VIEWER_H

#include <string>

#include "config/command_line.h"

// Prints the log, page by page when paging is wanted and standard output is
// a terminal. Status 1 when there is no log to show; ends by SIGINT when
// the reader types Control-C at a prompt.
Exit showLogFile(const std::string& logFile, bool paging);

// Prints a failed-probe file whole, or a notice when it holds nothing.
void showFailedProbes(const std::string& path);

// Raw single-key input on standard input; -1 on failure, 0 on success.
int enterRawMode();
void leaveRawMode();

#endif
