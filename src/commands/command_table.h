// The command line's option table: every option and command in the order
// of the usage text, each row with its words, its kind, its handler and
// its usage item. Adding a command is one row here and one handler.
#ifndef KELVO_COMMANDS_COMMAND_TABLE_H
#define KELVO_COMMANDS_COMMAND_TABLE_H

#include "config/command_line.h"

OptionTable optionTable();

// Whether the words ask for -reset, known before the scan has run.
bool asksForReset(const std::vector<std::string>& words);

#endif
