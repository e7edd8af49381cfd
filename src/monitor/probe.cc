#include "monitor/probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "control/signals.h"

ShellPipe shellPipe = {popen, pclose};

namespace {

// What tells the two families' checks apart; everything else they share.
struct FamilyProbe {
  const char* noFallbackLine;
  const char* cannotExecuteMessage;
  // Whether a failed close of the target's pipe stops the monitor (IPv4) or
  // only counts as an unanswered target (IPv6).
  bool closeFailureStops;
  // Whether a shell that did not find the program (wait status 32512) stops
  // the monitor; for IPv4 it only sends the check on to the fallback.
  bool notFoundStops;
};

const FamilyProbe kIpv4Probe = {
    "No fallback ip specified. Assuming connection is unavailable.",
    "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
    "your $PATH",
    true, false};

const FamilyProbe kIpv6Probe = {
    "No IPv6 fallback ip specified. Assuming connection is unavailable.",
    "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
    "your $PATH",
    false, true};

bool isPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr(".:%_-+,/@", c) != nullptr);
}

// What stands between the program's name and the target:
// " [-I iface] -i pint -n -c 2 ".
std::string probeOptions(const std::string& iface, const std::string& pint) {
  std::string options;
  if (!iface.empty()) options += " -I " + shellQuote(iface);
  return options + " -i " + shellQuote(pint) + " -n -c 2 ";
}

[[noreturn]] void stopOnPipeFailure(const char* call, const char* message) {
  std::perror(call);
  std::cout << "Cleaning up and aborting..." << std::endl;
  stopFatally(message);
}

[[noreturn]] void stopCannotExecute(const FamilyProbe& probe) {
  std::cout << "You do not seem to have the permissions to send ICMP requests on this "
               "system. Use\n"
            << "a more privilegied user or alter permissions" << std::endl;
  stopFatally(probe.cannotExecuteMessage);
}

void appendOutput(ProbeOutput& output, const char* piece) {
  const size_t room = sizeof output.text - 1 - output.length;
  size_t length = std::strlen(piece);
  if (length > room) length = room;
  std::memcpy(output.text + output.length, piece, length);
  output.length += length;
  output.text[output.length] = '\0';
}

void clearOutput(ProbeOutput& output) {
  output.text[0] = '\0';
  output.length = 0;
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
  const std::string options4 = probeOptions(settings.iface, settings.pint);
  // IPv6 lines name the interface only when IPv6 is checked at all; when it
  // is not, they are never run.
  const std::string options6 =
      probeOptions(settings.ipv6Enabled ? settings.iface : std::string(), settings.pint);
  ProbeCommands commands;
  commands.probe4 = "ping" + options4 + shellQuote(settings.ip) + " 2>&1";
  commands.fallback4 = "ping" + options4 + shellQuote(settings.fbip) + " 2>&1";
  commands.probe6 = "ping6" + options6 + shellQuote(settings.ip6);
  commands.fallback6 = "ping6" + options6 + shellQuote(settings.fbip6);
  return commands;
}

int runProbe(const std::string& command, ProbeOutput& output, bool isTarget4) {
  actOnPendingSignal();
  FILE* pipe = shellPipe.open(command.c_str(), "r");
  if (!pipe) {
    stopOnPipeFailure("popen()",
                      isTarget4
                          ? "popen() failed. Could open pipe to shell. Terminating.."
                          : "popen() failed. Could open pipe to shell, reason unknown. "
                            "Terminating..");
  }
  char line[1024];
  for (;;) {
    if (std::fgets(line, sizeof line, pipe)) {
      appendOutput(output, line);
    } else if (std::ferror(pipe) && errno == EINTR) {
      // A signal for the safe point below cut the read short; the rest of
      // the output is still to come.
      std::clearerr(pipe);
    } else {
      break;
    }
  }
  const int status = shellPipe.close(pipe);
  actOnPendingSignal();
  return status;
}

ProbeOutcome checkFamily(int family, const Settings& settings, const ProbeCommands& commands,
                         ProbeOutput& output) {
  const bool ipv4 = family == 4;
  const FamilyProbe& probe = ipv4 ? kIpv4Probe : kIpv6Probe;
  const std::string& target = ipv4 ? settings.ip : settings.ip6;
  const std::string& fallback = ipv4 ? settings.fbip : settings.fbip6;

  std::cout.flush();
  if (ipv4) errno = 0;
  std::cout << "Sending ICMP request to " << target << "..." << std::endl;

  clearOutput(output);
  const int status = runProbe(ipv4 ? commands.probe4 : commands.probe6, output, ipv4);
  if (status == 0) return ProbeOutcome::answered;
  if (status == -1 && probe.closeFailureStops) {
    stopOnPipeFailure("pclose()",
                      "popen() failed. Could not close the pipe to the shell. Terminating..");
  }
  if (status == 126 || status == 127 || status == 32256 ||
      (status == 32512 && probe.notFoundStops)) {
    stopCannotExecute(probe);
  }

  if (fallback.empty()) {
    std::cout << probe.noFallbackLine << std::endl;
    return ProbeOutcome::unanswered;
  }
  std::cout << target << " isn't responding. Trying fallback ip: " << fallback << std::endl;
  if (runProbe(ipv4 ? commands.fallback4 : commands.fallback6, output, false) == 0)
    return ProbeOutcome::fallbackAnswered;
  std::cout << fallback << " is not responding. Connection broken." << std::endl;
  return ProbeOutcome::unanswered;
}
