#include "monitor/probe.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/messages.h"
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

FamilyCheck ended(LoopEnd end) {
  FamilyCheck check;
  check.outcome = ProbeOutcome::ended;
  check.end = end;
  return check;
}

FamilyCheck pipeFailure(const char* call, int error, const char* message) {
  reportSystemError(call, error);
  std::cout << "Cleaning up and aborting..." << std::endl;
  LoopEnd end;
  end.kind = LoopEnd::Kind::fatal;
  end.message = message;
  return ended(end);
}

// A program the shell could not find or not run would fail every check
// alike: taken for an outage, it would log one and run the down hook while
// the line is fine.
FamilyCheck cannotExecute(const ProbeTraits& traits, bool notFound) {
  // The lines about permissions alone would send the user looking in the
  // wrong place.
  if (notFound) std::cout << "kelvo: " << traits.program << " was not found on PATH\n";
  std::cout << "You do not seem to have the permissions to send ICMP requests on this "
               "system. Use\n"
            << "a more privilegied user or alter permissions" << std::endl;
  LoopEnd end;
  end.kind = LoopEnd::Kind::fatal;
  end.message = traits.cannotExecuteMessage;
  return ended(end);
}

FamilyCheck stopped(const Outside& outside) { return ended(stoppedEnd(outside)); }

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

FamilyCheck checkFamily(const FamilyConfig& f, const ProbeLines& lines, const Console& console,
                        const Outside& outside, ProbeOutput& output) {
  const ProbeTraits& traits = kTraits[indexOf(f.family)];
  std::cout.flush();
  sayCheckLine(console, "Sending ICMP request to " + f.target + "...");

  output.text[0] = '\0';
  output.length = 0;
  const ShellRun run = outside.shell(lines.target, output);
  // A stop signal ended the probe: its result says nothing of the line.
  if (run.stopped) return stopped(outside);
  if (!run.started) return pipeFailure("popen()", run.error, traits.targetPipeMessage);
  FamilyCheck check;
  if (run.status == 0) {
    check.outcome = ProbeOutcome::answered;
    return check;
  }
  if (run.status == -1 && traits.closeFailureStops)
    return pipeFailure("pclose()", run.error,
                       "popen() failed. Could not close the pipe to the shell. Terminating..");
  // The bare 126 and 127 are kept from the statuses pclose may report for
  // a shell that could not run the program at all.
  const bool notFound = run.status == 127 || run.status == kShellNotFound;
  if (notFound || run.status == 126 || run.status == kShellCannotExecute)
    return cannotExecute(traits, notFound);

  // Nothing is open between the two probes: the place to act on a signal
  // that came during the first.
  if (std::optional<LoopEnd> end = outside.safePoint()) return ended(*end);
  if (f.fallback.empty()) {
    sayCheckLine(console, traits.noFallbackLine);
    return check;
  }
  check.fallbackStarted = {outside.now(), outside.steady()};
  sayCheckLine(console, f.target + " isn't responding. Trying fallback ip: " + f.fallback);
  const ShellRun second = outside.shell(lines.fallback, output);
  if (second.stopped) return stopped(outside);
  if (!second.started) return pipeFailure("popen()", second.error, kPipeMessage);
  if (second.status == 0) {
    check.outcome = ProbeOutcome::fallbackAnswered;
    return check;
  }
  sayCheckLine(console, f.fallback + " is not responding. Connection broken.");
  return check;
}
