#include "config/validation.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/files.h"
#include "platform/spawn.h"

extern char** environ;

namespace {

std::string cannotWrite(const std::string& what, const std::string& path) {
  return what + path + " for writing: " + std::strerror(errno) + "\n";
}

bool touchOrRefuse(const std::string& path, const std::string& what, std::string* error) {
  if (touchFile(path)) return true;
  *error = cannotWrite(what, path);
  return false;
}

// A new or unreadable HTML log gets the header; one that can be read
// already has it.
bool prepareHtmlFile(const std::string& path, const std::string& header, const std::string& what,
                     std::string* error) {
  if (path.empty() || checkFile(path) == FileStatus::readable) return true;
  if (!touchFile(path)) {
    *error = cannotWrite(what, path);
    return false;
  }
  appendToFile(path, header);
  return true;
}

bool refuseMixedOutput(const std::string& plain, const std::string& html, std::string* error) {
  if (plain.empty() || plain != html) return true;
  *error =
      "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the "
      "same file.\nUse separate files and try again.\n";
  return false;
}

const char kHtml6Failure[] = "Could not open IPv6 html file:  ";

size_t longestPath() {
  const long limit = pathconf("/", _PC_PATH_MAX);
  return limit > 0 ? static_cast<size_t>(limit) - 1 : 1023;
}

size_t longestName() {
  const long limit = pathconf("/", _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// A value the system would refuse later, when it is too late to say why:
// a hook that never runs, a probe line the shell cannot be given.
bool refuseOversized(const Settings& s, std::string* error) {
  struct Limit {
    const char* name;
    const std::string& value;
    size_t most;
  };
  const size_t host = NI_MAXHOST - 1;
  // The hook runs with this program's environment and, beside it, the
  // variables of its context (a target of up to NI_MAXHOST bytes among
  // them).
  const size_t hook = longestShellCommand(environ, 4096);
  const Limit limits[] = {
      {"cmd4dn", s.cmd4dn, hook}, {"cmd4up", s.cmd4up, hook},
      {"cmd6dn", s.cmd6dn, hook}, {"cmd6up", s.cmd6up, hook},
      {"ip", s.ip, host},     {"fbip", s.fbip, host},   {"ip6", s.ip6, host},
      {"fbip6", s.fbip6, host}, {"iface", s.iface, host},
      {"logFile", s.logFile, longestPath()},   {"logFile6", s.logFile6, longestPath()},
      {"htmlFile", s.htmlFile, longestPath()}, {"htmlFile6", s.htmlFile6, longestPath()},
      {"errfile", s.errfile, longestPath()},   {"errfile6", s.errfile6, longestPath()},
      {"metricsFile", s.metricsFile, longestPath()},
  };
  for (const Limit& limit : limits) {
    if (limit.value.size() > limit.most) {
      *error = std::string("kelvo: the value of ") + limit.name +
               " is longer than the system allows (at most " + std::to_string(limit.most) +
               " bytes)\n";
      return false;
    }
  }
  // Each part of a file name has a limit of its own.
  for (const Limit& limit : limits) {
    if (limit.most != longestPath()) continue;
    size_t begin = 0;
    while (begin < limit.value.size()) {
      size_t end = limit.value.find('/', begin);
      if (end == std::string::npos) end = limit.value.size();
      if (end - begin > longestName()) {
        *error = std::string("kelvo: the value of ") + limit.name +
                 " has a part longer than the system allows (at most " +
                 std::to_string(longestName()) + " bytes)\n";
        return false;
      }
      begin = end + 1;
    }
  }
  return true;
}

}  // namespace

bool validateSettings(Settings& s, const std::string& header, std::string* error,
                      HostCheck checkHost) {
  if (!refuseOversized(s, error)) return false;
  if (!s.pwait.empty() &&
      (s.pwait.size() > 4 || s.pwait.find_first_not_of("0123456789") != std::string::npos ||
       std::atoi(s.pwait.c_str()) <= 0)) {
    *error = "kelvo: the value of pwait must be a whole number of seconds from 1 to 9999, not '" +
             s.pwait + "'\n";
    return false;
  }
  if (s.ip.empty() && s.ip6.empty()) {
    *error =
        std::string("Supply a valid IPv4 or IPv6 address, either by editing ") + kSystemConfigFile +
        " or\n"
        "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
        "information on kelvo usage.\n";
    return false;
  }
  if (s.ip6.empty()) {
    s.family = FamilyChoice::ipv4;
  } else if (s.ip.empty()) {
    s.family = FamilyChoice::ipv6;
  }

  if (allows(s.family, Family::ipv6)) {
    if (s.logFile6.empty()) {
      *error = "You have to specify a file to log to.\n";
      return false;
    }
    if (!touchOrRefuse(s.logFile6, "Could not open IPv6 log: ", error) ||
        !touchOrRefuse(s.errfile6, "Could not open IPv6 error log: ", error) ||
        !prepareHtmlFile(s.htmlFile6, header, kHtml6Failure, error))
      return false;
  }
  if (!prepareHtmlFile(s.htmlFile, header, "Could not open IPv4 htmlFile: ", error)) return false;

  s.ipv6Enabled = !s.ip6.empty() && allows(s.family, Family::ipv6);
  s.ipv4Enabled = s.ip.size() >= 2 && allows(s.family, Family::ipv4);

  if (s.ipv4Enabled) {
    if (!checkHost(s.ip, Family::ipv4, error)) return false;
    if (!touchOrRefuse(s.errfile, "Could not open IPv4 error log: ", error)) return false;
    if (!touchFile(s.logFile)) {
      const bool directory = errno == EISDIR;
      *error = cannotWrite("Could not open ", s.logFile);
      if (directory)
        *error +=
            "This usually happens if you leave the logFile field empty in the configuration "
            "file\n";
      return false;
    }
  }
  if (s.ipv6Enabled && !checkHost(s.ip6, Family::ipv6, error)) return false;
  if (!s.fbip.empty() && s.ipv4Enabled && !checkHost(s.fbip, Family::ipv4, error)) {
    *error += "Fallback IPv4 address failed verification\n";
    return false;
  }
  if (!s.fbip6.empty() && s.ipv6Enabled && !checkHost(s.fbip6, Family::ipv6, error)) {
    *error += "Fallback IPv6 address failed verification\n";
    return false;
  }

  s.pintValue = std::strtod(s.pint.c_str(), nullptr);
  if (s.pintValue >= static_cast<double>(s.interval) ||
      s.pintValue >= static_cast<double>(s.dinterval)) {
    std::ostringstream text;
    text << "pint=" << s.pintValue << "\ninterval=" << s.interval
         << "\nThe value of pint may not exceed or be equal to the value of interval or "
            "dinterval\nIt should preferably be set a tad lower due to timeouts etc.\n";
    *error = text.str();
    return false;
  }
  if (s.pintValue <= 0.2 && getuid() != 0) {
    *error =
        "Setting pint this low is incredibly unwise and requires root privilegies. "
        "Aborting..\n";
    return false;
  }

  s.htmlEnabled = !s.htmlFile.empty();
  // Also when IPv6 is not monitored, so that the file is ready for a later
  // run that monitors it.
  return prepareHtmlFile(s.htmlFile6, header, kHtml6Failure, error) &&
         refuseMixedOutput(s.logFile6, s.htmlFile6, error) &&
         refuseMixedOutput(s.logFile, s.htmlFile, error);
}

bool verifyHost(const std::string& host, Family family, std::string* reason) {
  h_errno = 0;
  if (gethostbyname2(host.c_str(), family == Family::ipv4 ? AF_INET : AF_INET6)) return true;
  switch (h_errno) {
    case HOST_NOT_FOUND: *reason = "Could not find IPv4 host " + host + "\n"; break;
    case NO_DATA: *reason = host + " is valid, but lacks a corresponding ip address\n"; break;
    case TRY_AGAIN: *reason = "Unable to obtain an answer from a DNS-server\n"; break;
    default: *reason = "An error occured while verifying " + host + "\n"; break;
  }
  return false;
}
