#include "monitor/probe.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "base/messages.h"
#include "monitor/ping_output.h"
#include "platform/process.h"

void appendOutput(ProbeOutput& output, const char* text, size_t length) {
  const size_t room = sizeof output.text - 1 - output.length;
  if (length > room) length = room;
  std::memcpy(output.text + output.length, text, length);
  output.length += length;
  output.text[output.length] = '\0';
}

namespace {

// What the families' probes do differently, by family index: IPv6's ping6
// keeps its error output to itself, names the interface only when IPv6 is
// checked at all (its lines are never run otherwise), and takes a failed
// close of the target's pipe for a failed probe.
struct ProbeTraits {
  const char* program;
  const char* redirection;
  bool interfaceAlways;
  const char* noFallbackLine;
  const char* cannotExecuteMessage;
  const char* targetPipeMessage;  // the system log when the target's pipe fails
  bool closeFailureStops;         // a failed close of the target's pipe
};

const ProbeTraits kTraits[] = {
    {"ping", " 2>&1", true, "No fallback ip specified. Assuming connection is unavailable.",
     "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
     "your $PATH",
     "popen() failed. Could open pipe to shell. Terminating..", true},
    {"ping6", "", false, "No IPv6 fallback ip specified. Assuming connection is unavailable.",
     "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
     "your $PATH",
     "popen() failed. Could open pipe to shell, reason unknown. Terminating..", false},
};

// Exit statuses of the shell as waitpid reports them.
const int kShellCannotExecute = 126 << 8;
const int kShellNotFound = 127 << 8;

// The system log message when the pipe of any probe but the IPv4 target's
// cannot be opened.
const char kPipeMessage[] = "popen() failed. Could open pipe to shell, reason unknown. Terminating..";

bool isPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr(".:%_-+,/@", c) != nullptr);
}

// What stands between the program's name and the target:
// " [-I iface] -i pint [-W wait] -n -c 2 ".
std::string probeOptions(const std::string& iface, const std::string& pint,
                         const std::string& pwait) {
  std::string options;
  if (!iface.empty()) options += " -I " + shellQuote(iface);
  options += " -i " + shellQuote(pint);
  // Validation let only digits through.
  if (!pwait.empty()) options += replyWaitOption(pwait);
  return options + " -n -c 2 ";
}

// Says the line now, or keeps it for the family's turn.
void say(FamilyProbe& probe, ProbeLine line) {
  if (probe.holding) {
    probe.held.push_back(std::move(line));
    return;
  }
  switch (line.kind) {
    case ProbeLine::Kind::check: sayCheckLine(probe.console, line.text); break;
    case ProbeLine::Kind::message: std::cout << line.text << std::flush; break;
    case ProbeLine::Kind::systemError: reportSystemError(line.call, line.error); break;
  }
}

void sayCheck(FamilyProbe& probe, const std::string& text) {
  say(probe, {ProbeLine::Kind::check, text, nullptr, 0});
}

void sayMessage(FamilyProbe& probe, const std::string& text) {
  say(probe, {ProbeLine::Kind::message, text, nullptr, 0});
}

void finish(FamilyProbe& probe, ProbeOutcome outcome) {
  probe.phase = FamilyProbe::Phase::done;
  probe.handle = -1;
  probe.check.outcome = outcome;
}

void endFatally(FamilyProbe& probe, const char* message) {
  finish(probe, ProbeOutcome::ended);
  probe.check.end.kind = LoopEnd::Kind::fatal;
  probe.check.end.message = message;
}

void pipeFailure(FamilyProbe& probe, const char* call, int error, const char* message) {
  say(probe, {ProbeLine::Kind::systemError, "", call, error});
  sayMessage(probe, "Cleaning up and aborting...\n");
  endFatally(probe, message);
}

// A program the shell could not find or not run would fail every check
// alike: taken for an outage, it would log one and run the down hook while
// the line is fine.
void cannotExecute(FamilyProbe& probe, const ProbeTraits& traits, bool notFound) {
  // The lines about permissions alone would send the user looking in the
  // wrong place.
  if (notFound) sayMessage(probe, std::string("kelvo: ") + traits.program + " was not found on PATH\n");
  sayMessage(probe,
             "You do not seem to have the permissions to send ICMP requests on this system. Use\n"
             "a more privilegied user or alter permissions\n");
  endFatally(probe, traits.cannotExecuteMessage);
}

// What one probe's output tells of its requests, from its start.
struct ProbeTimes {
  bool answered = false;
  double firstAnswered = 0;  // seconds to the first request that got an answer
  double lastReply = 0;      // seconds to the last reply
  bool lostFirst = false;
  double lastLostFirst = 0;  // seconds to the last request lost before that one
  double lastRequest = 0;    // seconds to the last request sent
};

ProbeTimes probeTimes(const ProbeOutput& output, size_t from, double pint) {
  const PingReading reading = readPingOutput(output.text + from, output.length - from);
  const long long first = firstPingSequence();
  ProbeTimes times;
  long long lowest = -1;
  for (int i = 0; i < reading.replies; ++i) {
    const long long sequence = reading.replySequence[i];
    // A line without a number tells only that a reply came after the
    // start.
    const double sent = sequence > first ? static_cast<double>(sequence - first) * pint : 0;
    if (sequence >= 0 && (lowest < 0 || sequence < lowest)) lowest = sequence;
    times.lastReply = std::max(times.lastReply, sent + reading.replyMs[i] / 1000);
  }
  times.answered = reading.replies > 0;
  if (lowest > first) {
    times.firstAnswered = static_cast<double>(lowest - first) * pint;
    times.lostFirst = true;
    times.lastLostFirst = times.firstAnswered - pint;
  }
  // Without a summary the requests are not known to have gone out.
  if (reading.counted && reading.sent > 1)
    times.lastRequest = static_cast<double>(reading.sent - 1) * pint;
  return times;
}

Moment later(const Moment& moment, double seconds) {
  Moment result = moment;
  result.steady += seconds;
  result.exact += seconds;
  result.wall = static_cast<time_t>(std::floor(result.exact));
  return result;
}

// The probe that got an answer, begun at started, from its output on.
void noteAnswer(FamilyProbe& probe, const Moment& started, size_t from) {
  const ProbeTimes times = probeTimes(*probe.output, from, probe.pint);
  FamilyCheck& check = probe.check;
  check.answered = later(started, times.firstAnswered);
  check.lastReply = started.steady + times.lastReply;
  check.lostFirst = times.lostFirst;
  check.lastLostFirst = started.steady + times.lastLostFirst;
}

// A probe that ends the check unanswered.
void noteSilence(FamilyProbe& probe, const Moment& started, size_t from) {
  probe.check.lastRequest = started.steady + probeTimes(*probe.output, from, probe.pint).lastRequest;
}

// The ping programs' wait for a reply that never comes, on Linux and
// FreeBSD alike.
const double kPingOwnWait = 10;

}  // namespace

LoopEnd stoppedEnd(const Outside& outside) {
  if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
  LoopEnd end;
  end.kind = LoopEnd::Kind::stopSignal;
  end.signal = SIGTERM;
  return end;
}

std::string probeLineTo(const ProbeLines& lines, const std::string& address) {
  return lines.program + shellQuote(address) + lines.redirection;
}

double replyWaitSeconds(const Settings& settings) {
  return settings.pwait.empty() ? kPingOwnWait : std::atof(settings.pwait.c_str());
}

GatewayAnswer probeGateway(const ProbeLines& lines, const std::string& address,
                           const Outside& outside, ProbeOutput& output) {
  const ShellRun run = outside.shell(probeLineTo(lines, address), output);
  if (run.stopped) return GatewayAnswer::stopped;
  if (!run.started || run.status == -1) return GatewayAnswer::unasked;
  return run.status == 0 ? GatewayAnswer::answered : GatewayAnswer::silent;
}

std::string shellQuote(const std::string& value) {
  bool plain = !value.empty();
  for (char c : value) plain = plain && isPlainCharacter(c);
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

ProbeCommands buildProbeCommands(const Settings& settings) {
  ProbeCommands commands;
  for (const Family family : kFamilies) {
    const FamilyConfig& f = settings.of(family);
    const ProbeTraits& traits = kTraits[indexOf(family)];
    const bool namesInterface = traits.interfaceAlways || f.enabled;
    const std::string options =
        probeOptions(namesInterface ? settings.iface : std::string(), settings.pint, settings.pwait);
    ProbeLines& lines = commands.families[indexOf(family)];
    lines.program = traits.program + options;
    lines.redirection = traits.redirection;
    lines.target = probeLineTo(lines, f.target);
    lines.fallback = probeLineTo(lines, f.fallback);
  }
  return commands;
}

Moment momentNow(const Outside& outside) {
  Moment moment;
  moment.steady = outside.steady();
  moment.exact =
      outside.wallSeconds ? outside.wallSeconds() : static_cast<double>(outside.now());
  moment.wall = static_cast<time_t>(std::floor(moment.exact));
  return moment;
}

FamilyProbe familyProbe(const FamilyConfig& family, const ProbeLines& lines,
                        const Console& console, double pint, ProbeOutput& output) {
  FamilyProbe probe;
  probe.config = &family;
  probe.lines = &lines;
  probe.output = &output;
  probe.console = console;
  probe.pint = pint > 0 ? pint : 0;
  return probe;
}

void startFamilyCheck(FamilyProbe& probe, const Outside& outside) {
  const FamilyConfig& f = *probe.config;
  std::cout.flush();
  sayCheck(probe, "Sending ICMP request to " + f.target + "...");
  probe.output->text[0] = '\0';
  probe.output->length = 0;
  probe.phase = FamilyProbe::Phase::target;
  probe.check.started = momentNow(outside);
  const ShellStart started = outside.startShell(probe.lines->target, *probe.output);
  probe.handle = started.handle;
  if (started.handle < 0)
    pipeFailure(probe, "popen()", started.error, kTraits[indexOf(f.family)].targetPipeMessage);
}

void familyCommandEnded(FamilyProbe& probe, const ShellRun& run, const Outside& outside) {
  const FamilyConfig& f = *probe.config;
  const ProbeTraits& traits = kTraits[indexOf(f.family)];
  FamilyCheck& check = probe.check;
  const Moment now = momentNow(outside);
  if (probe.phase == FamilyProbe::Phase::fallback) {
    check.probeSeconds += now.steady - check.fallbackStarted.steady;
    if (run.status == 0) {
      noteAnswer(probe, check.fallbackStarted, probe.fallbackFrom);
      finish(probe, ProbeOutcome::fallbackAnswered);
      return;
    }
    noteSilence(probe, check.fallbackStarted, probe.fallbackFrom);
    sayCheck(probe, f.fallback + " is not responding. Connection broken.");
    finish(probe, ProbeOutcome::unanswered);
    return;
  }

  check.probeSeconds += now.steady - check.started.steady;
  if (run.status == 0) {
    noteAnswer(probe, check.started, 0);
    finish(probe, ProbeOutcome::answered);
    return;
  }
  if (run.status == -1 && traits.closeFailureStops) {
    pipeFailure(probe, "pclose()", run.error,
                "popen() failed. Could not close the pipe to the shell. Terminating..");
    return;
  }
  // The bare 126 and 127 are kept from the statuses pclose may report for
  // a shell that could not run the program at all.
  const bool notFound = run.status == 127 || run.status == kShellNotFound;
  if (notFound || run.status == 126 || run.status == kShellCannotExecute) {
    cannotExecute(probe, traits, notFound);
    return;
  }
  if (f.fallback.empty()) {
    noteSilence(probe, check.started, 0);
    sayCheck(probe, traits.noFallbackLine);
    finish(probe, ProbeOutcome::unanswered);
    return;
  }
  // The fallback is asked at once, whatever the other family's probes do.
  sayCheck(probe, f.target + " isn't responding. Trying fallback ip: " + f.fallback);
  check.targetSilent = now.steady - check.started.steady;
  check.fallbackStarted = now;
  probe.fallbackFrom = probe.output->length;
  probe.phase = FamilyProbe::Phase::fallback;
  const ShellStart started = outside.startShell(probe.lines->fallback, *probe.output);
  probe.handle = started.handle;
  if (started.handle < 0) pipeFailure(probe, "popen()", started.error, kPipeMessage);
}

void releaseProbeLines(FamilyProbe& probe) {
  probe.holding = false;
  std::vector<ProbeLine> lines;
  lines.swap(probe.held);
  for (ProbeLine& line : lines) say(probe, std::move(line));
}
