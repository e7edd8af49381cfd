// The probes of one family: the command lines, and the target's and the
// fallback's check with their console lines and fatal stops.
#ifndef KELVO_MONITOR_PROBE_H
#define KELVO_MONITOR_PROBE_H

#include <optional>
#include <string>

#include "config/settings.h"
#include "monitor/outside.h"

struct ProbeCommands {
  std::string probe4;
  std::string fallback4;
  std::string probe6;
  std::string fallback6;
};

enum class ProbeOutcome { answered, fallbackAnswered, unanswered };

// A value inserted into a command line, quoted for the shell only where it
// holds characters other than letters, digits and . : % _ - + , / @.
std::string shellQuote(const std::string& value);

ProbeCommands buildProbeCommands(const Settings& settings);

// Empties output and probes the family's target. True when it answered;
// false when the fallback must decide. A pipe that fails or a program that
// cannot be run ends the monitor: *end is set.
bool probeTarget(Family family, const ProbeCommands& commands, const Settings& settings,
                 const Outside& outside, ProbeOutput& output, std::optional<LoopEnd>* end);

// After a target that did not answer: asks the fallback, appending its
// output behind the target's. A pipe that cannot be opened sets *end.
ProbeOutcome probeFallback(Family family, const ProbeCommands& commands,
                           const Settings& settings, const Outside& outside, ProbeOutput& output,
                           std::optional<LoopEnd>* end);

#endif
