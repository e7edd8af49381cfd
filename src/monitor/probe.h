// The probes of one family: the command lines, and one check of the family
// (the target, then the fallback when the target is silent) with its
// console lines and its fatal stops.
#ifndef KELVO_MONITOR_PROBE_H
#define KELVO_MONITOR_PROBE_H

#include <string>

#include "config/settings.h"
#include "monitor/console.h"
#include "monitor/outside.h"

// The two command lines of one family, composed once at start-up, and
// what any other address is probed with: the program with its options
// before the address, the redirection after it.
struct ProbeLines {
  std::string target;
  std::string fallback;
  std::string program;
  std::string redirection;
};

// By family index, like the families' settings.
struct ProbeCommands {
  ProbeLines families[2];
  const ProbeLines& of(Family family) const { return families[indexOf(family)]; }
};

enum class ProbeOutcome {
  answered,          // the target answered
  fallbackAnswered,  // the target was silent, the fallback answered
  unanswered,        // both were silent, or there is no fallback
  ended,             // a stop signal or a fatal failure: the monitor ends
};

struct FamilyCheck {
  ProbeOutcome outcome = ProbeOutcome::unanswered;
  LoopEnd end;              // when ended: how
  Moment fallbackStarted;   // when the fallback was asked
};

// A value inserted into a command line, quoted for the shell only where it
// holds characters other than letters, digits and . : % _ - + , / @.
std::string shellQuote(const std::string& value);

ProbeCommands buildProbeCommands(const Settings& settings);

// The command line that probes address the way the target is probed:
// the same program, count, pint, pwait and interface.
std::string probeLineTo(const ProbeLines& lines, const std::string& address);

// The seconds a probe waits for a reply: pwait, or the ping programs' own
// wait of 10 seconds when pwait leaves it to them.
double replyWaitSeconds(const Settings& settings);

// The end a probe (or a lookup) cut short by a stop signal leads to: what
// the safe point makes of the signal.
LoopEnd stoppedEnd(const Outside& outside);

// One probe of the gateway of the family's routes, of the target's form,
// its output appended to output. A stop signal that ends it is left for
// the caller to take (stoppedEnd), once what runs beside the probe has
// seen it too.
enum class GatewayAnswer { answered, silent, unasked, stopped };
GatewayAnswer probeGateway(const ProbeLines& lines, const std::string& address,
                           const Outside& outside, ProbeOutput& output);

// One check: empties output, probes the target and, when it was silent,
// the fallback, appending its output behind the target's. Between the two
// nothing is open, so the safe point is asked there.
FamilyCheck checkFamily(const FamilyConfig& family, const ProbeLines& lines,
                        const Console& console, const Outside& outside, ProbeOutput& output);

#endif
