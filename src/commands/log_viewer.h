// The log viewer: a copy of the log, paged on a terminal.
#ifndef KELVO_COMMANDS_LOG_VIEWER_H
#define KELVO_COMMANDS_LOG_VIEWER_H

#include <string>

#include "config/command_line.h"

// Prints the log, page by page when paging is wanted and standard output is
// a terminal. Status 1 when there is no log to show; ends by SIGINT when
// the reader types Control-C at a prompt.
Exit showLogFile(const std::string& logFile, bool paging);

// Raw single-key input on standard input; -1 on failure, 0 on success.
int enterRawMode();
void leaveRawMode();

#endif
