/*
 * Builds the list of NAME=value strings a hook is started with. hookEnvironment copies the
 * inherited entries that setByContext does not claim, then appends what hookVariables makes from
 * the context, with addWindowVariables adding loss and median at the end. Nothing is kept between
 * calls.
 */
#include "monitor/hook_context.h"

#include <cstdio>
#include <cstring>

#include "base/share.h"

namespace {

// Keep this list equal to the names written below: one missing here would let an inherited value
// through beside the hook's own.
const char* const kNames[] = {"KELVO_FAMILY",   "KELVO_EVENT", "KELVO_TARGET",
                              "KELVO_DOWN_SINCE", "KELVO_DURATION", "KELVO_DROPS",
                              "KELVO_DOWN_TOTAL", "KELVO_CAUSE", "KELVO_GATEWAY",
                              "KELVO_LOSS",       "KELVO_RTT_MEDIAN"};

// The last window's loss and median round trip.
void addWindowVariables(const HookContext& context, std::vector<std::string>* variables) {
  if (!context.windowEnded) return;
  // The share is in thousandths of a percent, split by 1000 for printing: 20 lost of 60 give
  // 33334, so 33.334.
  const long long lost = ceiledShare(context.windowSent - context.windowReceived,
                                     context.windowSent, 100000);
  char text[64];
  std::snprintf(text, sizeof text, "KELVO_LOSS=%lld.%03lld", lost / 1000, lost % 1000);
  variables->push_back(text);
  if (!context.windowReplied) return;
  std::snprintf(text, sizeof text, "KELVO_RTT_MEDIAN=%.3f", context.windowMedianMs);
  variables->push_back(text);
}

bool setByContext(const char* entry) {
  for (const char* name : kNames) {
    const size_t length = std::strlen(name);
    // A match over the whole length proves entry[length] can be read. The '=' keeps KELVO_DROPSY
    // from counting as KELVO_DROPS.
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> hookVariables(const HookContext& context) {
  std::vector<std::string> variables = {
      std::string("KELVO_FAMILY=") + context.family,
      std::string("KELVO_EVENT=") + (context.up ? "up" : "down"),
      "KELVO_TARGET=" + context.target,
      "KELVO_DOWN_SINCE=" + std::to_string(static_cast<long long>(context.downSince)),
  };
  if (context.up) {
    variables.push_back("KELVO_DURATION=" + std::to_string(context.duration));
    variables.push_back("KELVO_DROPS=" + std::to_string(context.drops));
    variables.push_back("KELVO_DOWN_TOTAL=" + std::to_string(context.downTotal));
  }
  variables.push_back("KELVO_CAUSE=" + context.cause);
  variables.push_back("KELVO_GATEWAY=" + context.gateway);
  addWindowVariables(context, &variables);
  return variables;
}

std::vector<std::string> hookEnvironment(const char* const* inherited,
                                         const HookContext& context) {
  std::vector<std::string> environment;
  // A null inherited list counts as an empty one.
  for (const char* const* entry = inherited; entry && *entry; ++entry)
    if (!setByContext(*entry)) environment.emplace_back(*entry);
  for (std::string& variable : hookVariables(context)) environment.push_back(std::move(variable));
  return environment;
}
