#include "monitor/probe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/messages.h"
#include "config/family.h"
#include "monitor/console.h"
#include "platform/process.h"

void appendOutput(ProbeOutput& output, const char* text, size_t length) {
  const size_t room = sizeof output.text - 1 - output.length;
  if (length > room) length = room;
  std::memcpy(output.text + output.length, text, length);
  output.length += length;
  output.text[output.length] = '\0';
}

namespace {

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

LoopEnd pipeFailure(const char* call, int error, const char* message) {
  reportSystemError(call, error);
  std::cout << "Cleaning up and aborting..." << std::endl;
  LoopEnd end;
  end.kind = LoopEnd::Kind::fatal;
  end.message = message;
  return end;
}

LoopEnd cannotExecute(const FamilyTraits& traits) {
  std::cout << "You do not seem to have the permissions to send ICMP requests on this "
               "system. Use\n"
            << "a more privilegied user or alter permissions" << std::endl;
  LoopEnd end;
  end.kind = LoopEnd::Kind::fatal;
  end.message = traits.cannotExecuteMessage;
  return end;
}

// The end a probe cut short by a stop signal leads to: the safe point
// takes the signal.
LoopEnd stopEnd(const Outside& outside) {
  if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
  LoopEnd end;
  end.kind = LoopEnd::Kind::stopSignal;
  end.signal = SIGTERM;
  return end;
}

}  // namespace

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
  const std::string options4 = probeOptions(settings.iface, settings.pint, settings.pwait);
  // IPv6 lines name the interface only when IPv6 is checked at all; when it
  // is not, they are never run.
  const std::string options6 =
      probeOptions(settings.ipv6Enabled ? settings.iface : std::string(), settings.pint,
                   settings.pwait);
  const FamilyTraits& v4 = traitsOf(Family::ipv4);
  const FamilyTraits& v6 = traitsOf(Family::ipv6);
  ProbeCommands commands;
  commands.probe4 = v4.program + options4 + shellQuote(settings.ip) + v4.redirection;
  commands.fallback4 = v4.program + options4 + shellQuote(settings.fbip) + v4.redirection;
  commands.probe6 = v6.program + options6 + shellQuote(settings.ip6) + v6.redirection;
  commands.fallback6 = v6.program + options6 + shellQuote(settings.fbip6) + v6.redirection;
  return commands;
}

bool probeTarget(Family family, const ProbeCommands& commands, const Settings& settings,
                 const Outside& outside, ProbeOutput& output, std::optional<LoopEnd>* end) {
  const FamilyTraits& traits = traitsOf(family);
  std::cout.flush();
  sayCheckLine(settings, "Sending ICMP request to " + settings.*traits.target + "...");

  output.text[0] = '\0';
  output.length = 0;
  const ShellRun run =
      outside.shell(family == Family::ipv4 ? commands.probe4 : commands.probe6, output);
  if (run.stopped) {
    // A stop signal ended the probe: its result says nothing of the line.
    *end = stopEnd(outside);
    return false;
  }
  if (!run.started) {
    *end = pipeFailure("popen()", run.error, traits.targetPipeMessage);
    return false;
  }
  if (run.status == 0) return true;
  if (run.status == -1 && traits.closeFailureStops) {
    *end = pipeFailure("pclose()", run.error,
                       "popen() failed. Could not close the pipe to the shell. Terminating..");
    return false;
  }
  // The bare 126 and 127 are kept from the statuses pclose may report for
  // a shell that could not run the program at all.
  if (run.status == 126 || run.status == 127 || run.status == kShellCannotExecute ||
      (run.status == kShellNotFound && traits.notFoundStops)) {
    *end = cannotExecute(traits);
    return false;
  }
  return false;
}

ProbeOutcome probeFallback(Family family, const ProbeCommands& commands,
                           const Settings& settings, const Outside& outside, ProbeOutput& output,
                           std::optional<LoopEnd>* end) {
  const FamilyTraits& traits = traitsOf(family);
  const std::string& target = settings.*traits.target;
  const std::string& fallback = settings.*traits.fallback;
  if (fallback.empty()) {
    sayCheckLine(settings, traits.noFallbackLine);
    return ProbeOutcome::unanswered;
  }
  sayCheckLine(settings, target + " isn't responding. Trying fallback ip: " + fallback);
  const ShellRun run =
      outside.shell(family == Family::ipv4 ? commands.fallback4 : commands.fallback6, output);
  if (run.stopped) {
    *end = stopEnd(outside);
    return ProbeOutcome::unanswered;
  }
  if (!run.started) {
    *end = pipeFailure("popen()", run.error, kPipeMessage);
    return ProbeOutcome::unanswered;
  }
  if (run.status == 0) return ProbeOutcome::fallbackAnswered;
  sayCheckLine(settings, fallback + " is not responding. Connection broken.");
  return ProbeOutcome::unanswered;
}
