// What a hook is told about the change of state it runs for. It reaches the
// hook as environment variables, so that the command text written in the
// configuration stays as the user wrote it.
#ifndef KELVO_MONITOR_HOOK_CONTEXT_H
#define KELVO_MONITOR_HOOK_CONTEXT_H

#include <ctime>
#include <string>
#include <vector>

struct HookContext {
  char family = '4';  // '4' or '6'
  bool up = false;    // false: the connection went down
  std::string target;
  time_t downSince = 0;  // Unix seconds when the outage began
  // For a return only: the outage's seconds, and the family's totals over
  // all runs (as the counter file holds them) with this outage counted.
  int duration = 0;
  int drops = 0;
  int downTotal = 0;
  // Where the fault lies ("link", "local", "dns", "provider" or
  // "unknown") and the gateway asked, empty when none was.
  std::string cause = "unknown";
  std::string gateway;
  // The family's last window of line quality that ended, when one did.
  bool windowEnded = false;
  long long windowSent = 0;
  long long windowReceived = 0;
  bool windowReplied = false;  // and the median below is known
  double windowMedianMs = 0;
};

// The hook's own variables as "NAME=value", in a fixed order: KELVO_FAMILY,
// KELVO_EVENT, KELVO_TARGET, KELVO_DOWN_SINCE and, for a return,
// KELVO_DURATION, KELVO_DROPS, KELVO_DOWN_TOTAL; then KELVO_CAUSE and
// KELVO_GATEWAY; then, once a window of line quality has ended,
// KELVO_LOSS (its loss in percent, three decimals, rounded up) and, when
// it had replies, KELVO_RTT_MEDIAN (their median in milliseconds, three
// decimals).
std::vector<std::string> hookVariables(const HookContext& context);

// The environment a hook runs with: the given one without any variable the
// context sets (an inherited KELVO_DURATION would otherwise reach a down
// hook), followed by the context's variables.
std::vector<std::string> hookEnvironment(const char* const* inherited,
                                         const HookContext& context);

#endif
