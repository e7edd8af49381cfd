// The command line as a pure scan: words in, settings changed and at most
// one command chosen out. The option table itself, with the commands'
// handlers, belongs to the front end (commands/); this module only knows
// what kinds of rows there are.
#ifndef KELVO_CONFIG_COMMAND_LINE_H
#define KELVO_CONFIG_COMMAND_LINE_H

#include <string>
#include <vector>

#include "config/settings.h"

struct CommandLine;

// How a command ends the invocation: with an exit status, or by a signal
// raised with its default action (the pager's Control-C).
struct Exit {
  int status = 0;
  int signal = 0;
};

using CommandHandler = Exit (*)(Settings& settings, const CommandLine& line);

// The words a command takes for itself (-report's period, -export's
// format): they belong to the one invocation, not to the run's settings.
struct CommandArguments {
  std::string since;
  std::string until;
  std::string by;
  std::string html;
  std::string format;
  std::string warning;   // -check's -w RTA,PL%
  std::string critical;  // -check's -c RTA,PL%
};

enum class OptionKind {
  text,       // stores its argument in a text setting
  path,       // stores its argument made absolute
  target,     // a target: stored, and marked as given on the command line
  argument,   // stores its argument among the command's arguments
  flag,       // sets a switch to the row's value
  only,       // limits the run to the row's family
  pint,       // the packet interval, refused with a letter
  interval,   // the check intervals, whole numbers of at least 4
  config,     // reads another configuration file
  noPager,    // -m
  immediate,  // a command carried out as soon as it is met
  deferred,   // a command carried out after the last word, by rank; one
              // with an argument field takes the next word into it
};

struct Option {
  const char* words[3];  // the word and its aliases, unused ones null
  OptionKind kind;
  TextField text;                             // text, path, target
  std::string CommandArguments::*argument;    // argument, and a deferred one's word
  bool Settings::*flag;
  int Settings::*number;
  bool value;              // flag: the value it sets
  FamilyChoice family;     // only: the family it keeps
  int rank;                // deferred: the lowest requested runs
  CommandHandler handler;  // immediate and deferred
  const char* usage;       // the usage item, or null for none
  // Extra text after the below-limit message of an interval option.
  const char* limitTail;
  // A command's files: every one it may open, with the names as the
  // command sees them, so that one that is no regular file ends the
  // command before it waits on it or misreads it. Null: it opens none.
  std::vector<std::string> (*opens)(const Settings& settings);
};

struct OptionTable {
  const Option* rows;
  size_t count;
};

// What a scan found besides the settings.
struct CommandLine {
  const Option* command = nullptr;
  bool noPager = false;
  CommandArguments arguments;
};

// Scans the words after the program name into settings. It stops at the
// first immediate command, so that command sees only the words to its left.
// Applies the target replacement rules when it reaches the end without a
// command. Reads -config files (which may print checkFile's warnings).
// False with the whole message for standard output (the usage text
// included where it belongs); the run then ends with status 1.
bool scanCommandLine(const std::vector<std::string>& words, Settings& settings,
                     OptionTable table, CommandLine* line, Failure* failure);

// The command the words ask for, found without applying any of them, as
// the scan would choose it: the first immediate command, or else the
// deferred one of the lowest rank. Null for a start, and at the first word
// the scan would refuse. For what must be decided before the scan can run.
const Option* requestedCommand(const std::vector<std::string>& words, OptionTable table);

// The usage text: its fixed head, every row's item in table order, and its
// fixed close.
std::string usageText(OptionTable table);

#endif
