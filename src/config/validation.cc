#include "config/validation.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/files.h"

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

}  // namespace

bool validateSettings(Settings& s, const std::string& header, std::string* error,
                      HostCheck checkHost) {
  if (s.ip.empty() && s.ip6.empty()) {
    *error =
        "Supply a valid IPv4 or IPv6 address, either by editing /usr/local/etc/kelvo.conf or\n"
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
