// The command line: settings, immediate commands and deferred commands.
#ifndef KELVO_CONFIG_COMMAND_LINE_H
#define KELVO_CONFIG_COMMAND_LINE_H

#include <string>
#include <vector>

#include "config/settings.h"

enum class Command {
  none,
  // Immediate: carried out as soon as they are met.
  help,
  version,
  detach,
  reset,
  showErrors,
  showErrors6,
  // Deferred: the first requested, in this order, after the whole line.
  viewLog,
  quit,
  turn,
  status,
};

// What a scan found. When ok is false, error holds the whole message for
// standard output (usage text included where it belongs) and the run ends
// with status 1.
struct CommandLine {
  bool ok = true;
  std::string error;
  Command command = Command::none;
  bool noPager = false;
};

// Scans the words after the program name into settings. It stops at the
// first immediate command, so that command sees only the words to its left.
// Applies the target replacement rules when it reaches the end without a
// command. Reads -config files (which may print checkFile's warnings).
CommandLine scanCommandLine(const std::vector<std::string>& words, Settings& settings);

// Scans argv, carries out any command found and ends the process; returns
// only when the run is to start.
void parseCommandLine(int argc, char** argv, Settings& settings);

std::string usageText();
void printUsage();

#endif
