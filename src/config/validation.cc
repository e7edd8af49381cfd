#include "config/validation.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "config/config_file.h"
#include "logs/log_files.h"

namespace {

[[noreturn]] void refuse(const std::string& text) {
  std::cout << text << std::endl;
  std::exit(1);
}

// Opening for appending creates a missing file and never truncates one.
bool touchForAppending(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return false;
  std::fclose(file);
  return true;
}

[[noreturn]] void refuseToWrite(const std::string& what, const std::string& path) {
  const int error = errno;
  refuse(what + path + " for writing: " + std::strerror(error));
}

void touchOrRefuse(const std::string& path, const std::string& what) {
  if (!touchForAppending(path)) refuseToWrite(what, path);
}

// A new or unreadable HTML log gets the header; one that can be read
// already has it.
void prepareHtmlFile(const std::string& path, const std::string& what) {
  if (path.empty() || checkFile(path) == FileStatus::EX) return;
  FILE* file = std::fopen(path.c_str(), "a");
  if (!file) refuseToWrite(what, path);
  writeHtmlHeader(file);
  std::fclose(file);
}

void refuseMixedOutput(const std::string& plain, const std::string& html) {
  if (!plain.empty() && plain == html)
    refuse(
        "d'0h! It is not suitable to set both HTML formatted and plaintext log output to the "
        "same file.\nUse separate files and try again.");
}

const char kHtml6Failure[] = "Could not open IPv6 html file:  ";

}  // namespace

void validateSettings(Settings& s) {
  if (s.ip.empty() && s.ip6.empty())
    refuse(
        "Supply a valid IPv4 or IPv6 address, either by editing /usr/local/etc/kelvo.conf or\n"
        "use -ip <ip> at the command line. See kelvo --help or man kelvo for further\n"
        "information on kelvo usage.");
  if (s.ip6.empty()) {
    s.family = 4;
  } else if (s.ip.empty()) {
    s.family = 6;
  }

  if (s.family != 4) {
    if (s.logFile6.empty()) refuse("You have to specify a file to log to.");
    touchOrRefuse(s.logFile6, "Could not open IPv6 log: ");
    touchOrRefuse(s.errfile6, "Could not open IPv6 error log: ");
    prepareHtmlFile(s.htmlFile6, kHtml6Failure);
  }
  prepareHtmlFile(s.htmlFile, "Could not open IPv4 htmlFile: ");

  s.ipv6Enabled = !s.ip6.empty() && s.family != 4;
  s.ipv4Enabled = s.ip.size() >= 2 && s.family != 6;

  if (s.ipv4Enabled) {
    if (!verifyHost(s.ip, 4)) std::exit(1);
    touchOrRefuse(s.errfile, "Could not open IPv4 error log: ");
    if (!touchForAppending(s.logFile)) {
      const int error = errno;
      std::cout << "Could not open " << s.logFile << " for writing: " << std::strerror(error)
                << std::endl;
      if (error == EISDIR)
        std::cout << "This usually happens if you leave the logFile field empty in the "
                     "configuration file"
                  << std::endl;
      std::exit(1);
    }
  }
  if (s.ipv6Enabled && !verifyHost(s.ip6, 6)) std::exit(1);
  if (!s.fbip.empty() && s.ipv4Enabled && !verifyHost(s.fbip, 4))
    refuse("Fallback IPv4 address failed verification");
  if (!s.fbip6.empty() && s.ipv6Enabled && !verifyHost(s.fbip6, 6))
    refuse("Fallback IPv6 address failed verification");

  s.pintValue = std::strtod(s.pint.c_str(), nullptr);
  if (s.pintValue >= static_cast<double>(s.interval) ||
      s.pintValue >= static_cast<double>(s.dinterval)) {
    std::cout << "pint=" << s.pintValue << std::endl;
    std::cout << "interval=" << s.interval << std::endl;
    refuse(
        "The value of pint may not exceed or be equal to the value of interval or dinterval\n"
        "It should preferably be set a tad lower due to timeouts etc.");
  }
  if (s.pintValue <= 0.2 && getuid() != 0)
    refuse(
        "Setting pint this low is incredibly unwise and requires root privilegies. "
        "Aborting..");

  s.htmlEnabled = !s.htmlFile.empty();
  // Also when IPv6 is not monitored, so that the file is ready for a later
  // run that monitors it.
  prepareHtmlFile(s.htmlFile6, kHtml6Failure);

  refuseMixedOutput(s.logFile6, s.htmlFile6);
  refuseMixedOutput(s.logFile, s.htmlFile);
}

bool verifyHost(const std::string& host, int family) {
  int addressFamily;
  if (family == 4) {
    addressFamily = AF_INET;
  } else if (family == 6) {
    addressFamily = AF_INET6;
  } else {
    return false;
  }
  h_errno = 0;
  if (gethostbyname2(host.c_str(), addressFamily)) return true;
  switch (h_errno) {
    case HOST_NOT_FOUND:
      std::cout << "Could not find IPv4 host " << host << std::endl;
      break;
    case NO_DATA:
      std::cout << host << " is valid, but lacks a corresponding ip address" << std::endl;
      break;
    case TRY_AGAIN:
      std::cout << "Unable to obtain an answer from a DNS-server" << std::endl;
      break;
    default:
      std::cout << "An error occured while verifying " << host << std::endl;
      break;
  }
  return false;
}
