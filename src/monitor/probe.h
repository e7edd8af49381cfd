// One check of one address family: the target's ping and, when it does not
// answer, the fallback's.
#ifndef KELVO_MONITOR_PROBE_H
#define KELVO_MONITOR_PROBE_H

#include <cstdio>
#include <string>

#include "config/settings.h"

struct ProbeCommands {
  std::string probe4;
  std::string fallback4;
  std::string probe6;
  std::string fallback6;
};

enum class ProbeOutcome { answered, fallbackAnswered, unanswered };

// The text collected from one check's probes: at most 1023 characters, so
// that nothing is ever allocated or written past the end per check.
struct ProbeOutput {
  char text[1024] = {0};
  size_t length = 0;
};

// Running a command line through the shell, behind a seam so that tests can
// script what the shell does. The defaults are popen and pclose.
struct ShellPipe {
  FILE* (*open)(const char* command, const char* mode);
  int (*close)(FILE* pipe);
};
extern ShellPipe shellPipe;

// A value inserted into a command line, quoted for the shell only where it
// holds characters other than letters, digits and . : % _ - + , / @.
std::string shellQuote(const std::string& value);

ProbeCommands buildProbeCommands(const Settings& settings);

// Appends what the command prints to output; returns the pclose status, or
// -1 when closing failed. Ends the process when no pipe can be opened.
// isTarget4 selects the fatal stop messages that belong to the IPv4 target.
int runProbe(const std::string& command, ProbeOutput& output, bool isTarget4);

// family is 4 or 6. Prints the probe's console lines; may end the process.
ProbeOutcome checkFamily(int family, const Settings& settings,
                         const ProbeCommands& commands, ProbeOutput& output);

#endif
