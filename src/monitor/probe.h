// The probes of one family: the command lines, and one check of the family
// (the target, then the fallback when the target is silent) with its
// console lines and its fatal stops. The checks of the families run at the
// same time: each is started, then advanced as its commands end, while its
// lines wait for its turn.
#ifndef KELVO_MONITOR_PROBE_H
#define KELVO_MONITOR_PROBE_H

#include <string>
#include <vector>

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

// What one check found, with the moments its probes tell of. Steady
// seconds throughout; a request's moment is its probe's start plus the
// intervals before it, which is never later than it went out.
struct FamilyCheck {
  ProbeOutcome outcome = ProbeOutcome::unanswered;
  LoopEnd end;              // when ended: how
  Moment started;           // when the target was asked
  Moment fallbackStarted;   // when the fallback was asked
  // answered, fallbackAnswered: when the first request that got an answer
  // went out (the line was up then), and when the last reply came.
  Moment answered;
  double lastReply = 0;
  // Whether the answering probe sent requests before that one which got
  // no answer, and when the last of them went out (the line may still have
  // been down then).
  bool lostFirst = false;
  double lastLostFirst = 0;
  // unanswered: when the last request of the check went out.
  double lastRequest = 0;
  double targetSilent = 0;  // once the fallback is asked: seconds the target's probe ran
  double probeSeconds = 0;  // how long the probes ran
};

// A line the probes have to say: a console line of the check (left out
// when quiet), a message of a fatal stop, or the reason of a failed call
// on standard error.
struct ProbeLine {
  enum class Kind { check, message, systemError } kind = Kind::check;
  std::string text;
  const char* call = nullptr;
  int error = 0;
};

// One family's check under way.
struct FamilyProbe {
  const FamilyConfig* config = nullptr;
  const ProbeLines* lines = nullptr;
  ProbeOutput* output = nullptr;
  Console console;
  double pint = 0;  // seconds between a probe's requests
  // While set, lines wait in held instead of being said.
  bool holding = false;
  std::vector<ProbeLine> held;
  enum class Phase { target, fallback, done } phase = Phase::target;
  int handle = -1;           // of the command running
  size_t fallbackFrom = 0;   // where the fallback's output begins
  FamilyCheck check;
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

// The moment now on both clocks, with the wall clock's fraction.
Moment momentNow(const Outside& outside);

// A check of the family, not begun; its output is collected in output.
FamilyProbe familyProbe(const FamilyConfig& family, const ProbeLines& lines,
                        const Console& console, double pint, ProbeOutput& output);

// Says the sending line, empties the output and starts the target. A
// target that cannot be started ends the check at once (done, ended).
void startFamilyCheck(FamilyProbe& probe, const Outside& outside);

// The command of the check that was running has ended with run (not
// stopped): the check is done, or its fallback has been started.
void familyCommandEnded(FamilyProbe& probe, const ShellRun& run, const Outside& outside);

// Says what waits and lets every later line be said as it comes.
void releaseProbeLines(FamilyProbe& probe);

#endif
