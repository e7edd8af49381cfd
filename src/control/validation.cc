/*
 * Decides whether an instance may start with the given settings, completes them and prepares the
 * output files on the way. validateSettings stops at the first refusal, and the small helpers put
 * its text into the Failure and return false, so that a check can be chained or returned directly.
 * Sizes and formats come first, then the choice of family, on which the later file and host checks
 * depend. Nothing done before a refusal is undone. Host lookups go through a function the caller
 * passes in; verifyHost is one that asks the system's resolver.
 */
#include "control/validation.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/files.h"
#include "config/config_file.h"
#include "config/setting_values.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "store/log_file.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Returns false in every case, so that a caller can hand the result on as its own verdict. It
// replaces the whole Failure, so text can be added only after the call.
bool refuse(const std::string& text, Failure* failure) {
  *failure = {text, nullptr, 0};
  return false;
}

// Reads errno, so it must directly follow the failed attempt, before another call can change it.
bool cannotWrite(const std::string& what, const std::string& path, Failure* failure) {
  return refuse(what + path + " for writing: " + std::strerror(errno) + "\n", failure);
}

bool touchOrRefuse(const std::string& path, const std::string& what, Failure* failure) {
  return touchFile(path) || cannotWrite(what, path, failure);
}

bool prepareHtml(const std::string& path, const std::string& what, Failure* failure) {
  return prepareHtmlLog(path) || cannotWrite(what, path, failure);
}

// Two empty paths are equal as well, but then neither output is set, hence the first test.
bool refuseMixedOutput(const std::string& plain, const std::string& html, Failure* failure) {
  if (plain.empty() || plain != html) return true;
  return refuse(
      "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the "
      "same file.\nUse separate files and try again.\n",
      failure);
}

// The resolver's reason, or the fallback's line after it.
bool verified(HostCheck checkHost, const std::string& host, Family family, const char* after,
              Failure* failure) {
  std::string reason;
  if (checkHost(host, family, &reason)) return true;
  return refuse(reason + after, failure);
}

// Shared by the two places in validateSettings that prepare the IPv6 HTML file.
const char kHtml6Failure[] = "Could not open IPv6 html file:  ";

size_t longestPath() {
  // The system's figure counts the terminating null, so 4096 leaves 4095 bytes for the path. A
  // result of -1, for no fixed limit or an error, falls back to 1023.
  const long limit = pathconf("/", _PC_PATH_MAX);
  return limit > 0 ? static_cast<size_t>(limit) - 1 : 1023;
}

size_t longestName() {
  // Unlike the path limit, this one does not count the terminating null, so nothing is subtracted.
  const long limit = pathconf("/", _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// A value the system would refuse later, when it is too late to say why:
// a hook that never runs, a probe line the shell cannot be given.
bool refuseOversized(const Settings& s, Failure* failure) {
  struct Limit {
    const char* name;
    // Refers to the string inside the settings without copying it, so a row is valid only as long
    // as they are.
    const std::string& value;
    size_t most;
  };
  // NI_MAXHOST includes the terminating null.
  const size_t host = NI_MAXHOST - 1;
  // The hook runs with this program's environment and, beside it, the
  // variables of its context (a target of up to NI_MAXHOST bytes among
  // them).
  const size_t hook = longestShellCommand(environ, 4096);
  const FamilyConfig& v4 = s.of(Family::ipv4);
  const FamilyConfig& v6 = s.of(Family::ipv6);
  const Limit limits[] = {
      {"cmd4dn", v4.downHook, hook}, {"cmd4up", v4.upHook, hook},
      {"cmd6dn", v6.downHook, hook}, {"cmd6up", v6.upHook, hook},
      {"ip", v4.target, host},       {"fbip", v4.fallback, host},
      {"ip6", v6.target, host},      {"fbip6", v6.fallback, host},
      {"iface", s.iface, host},
      {"gateway", v4.gateway, host},   {"gateway6", v6.gateway, host},
      {"sla", s.sla, host},
      {"logFile", v4.logFile, longestPath()},   {"logFile6", v6.logFile, longestPath()},
      {"htmlFile", v4.htmlFile, longestPath()}, {"htmlFile6", v6.htmlFile, longestPath()},
      {"errfile", v4.errfile, longestPath()},   {"errfile6", v6.errfile, longestPath()},
      {"metricsFile", s.metricsFile, longestPath()},
  };
  for (const Limit& limit : limits) {
    // A value of exactly the limit passes. The order of the table decides which of several
    // oversized values is named.
    if (limit.value.size() > limit.most)
      return refuse(std::string("kelvo: the value of ") + limit.name +
                        " is longer than the system allows (at most " +
                        std::to_string(limit.most) + " bytes)\n",
                    failure);
  }
  // Each part of a file name has a limit of its own.
  for (const Limit& limit : limits) {
    // Path rows are recognized by their limit alone; another kind of value given the same limit
    // would be split here too.
    if (limit.most != longestPath()) continue;
    size_t begin = 0;
    // For "/var/log" the parts are an empty one before the first slash, then "var" and "log". The
    // last part ends at the size, 8, which moves begin to 9 and ends the loop.
    while (begin < limit.value.size()) {
      size_t end = limit.value.find('/', begin);
      if (end == std::string::npos) end = limit.value.size();
      if (end - begin > longestName())
        return refuse(std::string("kelvo: the value of ") + limit.name +
                          " has a part longer than the system allows (at most " +
                          std::to_string(longestName()) + " bytes)\n",
                      failure);
      begin = end + 1;
    }
  }
  return true;
}

}  // namespace

// Changes s as it goes: the family may be narrowed, and the enabled flags and htmlEnabled are set
// here. After a refusal these may be only partly filled in.
bool validateSettings(Settings& s, HostCheck checkHost, Failure* failure) {
  FamilyConfig& v4 = s.of(Family::ipv4);
  FamilyConfig& v6 = s.of(Family::ipv6);
  if (!refuseOversized(s, failure)) return false;
  // Empty means not set and passes. The length test comes before atoi, so the number cannot
  // overflow: "0007" is accepted as 7, "0000" is refused as zero and "10000" for its length.
  if (!s.pwait.empty() &&
      (s.pwait.size() > 4 || s.pwait.find_first_not_of("0123456789") != std::string::npos ||
       std::atoi(s.pwait.c_str()) <= 0))
    return refuse(
        "kelvo: the value of pwait must be a whole number of seconds from 1 to 9999, not '" +
            s.pwait + "'\n",
        failure);
  if (!s.qualityWindow.empty() && !validQualityWindow(s.qualityWindow))
    return refuse("kelvo: the value of qualityWindow must be a whole number of seconds from " +
                      std::to_string(kShortestQualityWindow) + " to " +
                      std::to_string(kLongestQualityWindow) + ", not '" + s.qualityWindow + "'\n",
                  failure);
  for (const Family family : kFamilies) {
    // Only the verdict matters here; the parsed gateway is dropped, as is the parsed sla below.
    GatewaySetting gateway;
    if (!readGatewaySetting(s.of(family).gateway, family, &gateway))
      return refuse(gatewayRefusal(family, s.of(family).gateway), failure);
  }
  double sla = 0;
  if (!s.sla.empty() && !readSlaPercent(s.sla, &sla)) return refuse(slaRefusal(s.sla), failure);
  if (v4.target.empty() && v6.target.empty())
    return refuse(
        std::string("Supply a valid IPv4 or IPv6 address, either by editing ") +
            kSystemConfigFile +
            " or\n"
            "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
        "information on kelvo usage.\n",
        failure);
  // A single target overrides the family that was asked for; with two targets the choice stays as
  // given. This must come before the first use of s.family below: with only an IPv4 target, no
  // IPv6 log file is demanded.
  if (v6.target.empty()) {
    s.family = FamilyChoice::ipv4;
  } else if (v4.target.empty()) {
    s.family = FamilyChoice::ipv6;
  }

  if (allows(s.family, Family::ipv6)) {
    if (v6.logFile.empty()) return refuse("You have to specify a file to log to.\n", failure);
    if (!touchOrRefuse(v6.logFile, "Could not open IPv6 log: ", failure) ||
        !touchOrRefuse(v6.errfile, "Could not open IPv6 error log: ", failure) ||
        !prepareHtml(v6.htmlFile, kHtml6Failure, failure))
      return false;
  }
  // Done whether or not IPv4 turns out to be monitored.
  if (!prepareHtml(v4.htmlFile, "Could not open IPv4 htmlFile: ", failure)) return false;

  // A target alone is not enough: with both targets set, the chosen family can still leave IPv6
  // out.
  v6.enabled = !v6.target.empty() && allows(s.family, Family::ipv6);
  // A one-character IPv4 target is taken for none at all.
  v4.enabled = v4.target.size() >= 2 && allows(s.family, Family::ipv4);

  if (v4.enabled) {
    if (!verified(checkHost, v4.target, Family::ipv4, "", failure)) return false;
    if (!touchOrRefuse(v4.errfile, "Could not open IPv4 error log: ", failure)) return false;
    if (!touchFile(v4.logFile)) {
      // Noted before the message is built, since that work may change errno.
      const bool directory = errno == EISDIR;
      cannotWrite("Could not open ", v4.logFile, failure);
      // The hint is appended last because cannotWrite has just replaced the whole text.
      if (directory)
        failure->text +=
            "This usually happens if you leave the logFile field empty in the configuration "
            "file\n";
      return false;
    }
  }
  if (v6.enabled && !verified(checkHost, v6.target, Family::ipv6, "", failure)) return false;
  // A fallback is looked up only when its family is monitored, so an unresolvable one for the
  // other family does not stop the start.
  if (!v4.fallback.empty() && v4.enabled &&
      !verified(checkHost, v4.fallback, Family::ipv4,
                "Fallback IPv4 address failed verification\n", failure))
    return false;
  if (!v6.fallback.empty() && v6.enabled &&
      !verified(checkHost, v6.fallback, Family::ipv6,
                "Fallback IPv6 address failed verification\n", failure))
    return false;

  const double pint = pintValue(s);
  // pint must be strictly below both: with interval 10 and dinterval 6, a pint of 6 is refused and
  // 5.5 passes.
  if (pint >= static_cast<double>(s.interval) || pint >= static_cast<double>(s.dinterval)) {
    // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
    std::ostringstream text;
    text << "pint=" << pint << "\ninterval=" << s.interval
         << "\nThe value of pint may not exceed or be equal to the value of interval or "
            "dinterval\nIt should preferably be set a tad lower due to timeouts etc.\n";
    return refuse(text.str(), failure);
  }
  // The bound itself is included, so 0.2 needs root and 0.3 does not. The real user id decides,
  // not the effective one.
  if (pint <= 0.2 && getuid() != 0)
    return refuse(
        "Setting pint this low is incredibly unwise and requires root privilegies. "
        "Aborting..\n",
        failure);

  // Follows the IPv4 file alone; an IPv6 HTML file does not set it.
  s.htmlEnabled = !v4.htmlFile.empty();
  // Also when IPv6 is not monitored, so that the file is ready for a later
  // run that monitors it.
  return prepareHtml(v6.htmlFile, kHtml6Failure, failure) &&
         refuseMixedOutput(v6.logFile, v6.htmlFile, failure) &&
         refuseMixedOutput(v4.logFile, v4.htmlFile, failure);
}

bool verifyHost(const std::string& host, Family family, std::string* reason) {
  // Cleared first, so that a failure that sets no code ends in the default text instead of the
  // reason of an earlier lookup.
  h_errno = 0;
  if (gethostbyname2(host.c_str(), socketFamilyOf(family))) return true;
  switch (h_errno) {
    case HOST_NOT_FOUND: *reason = "Could not find IPv4 host " + host + "\n"; break;
    // The name exists but has no address of the requested family.
    case NO_DATA: *reason = host + " is valid, but lacks a corresponding ip address\n"; break;
    case TRY_AGAIN: *reason = "Unable to obtain an answer from a DNS-server\n"; break;
    default: *reason = "An error occured while verifying " + host + "\n"; break;
  }
  return false;
}
