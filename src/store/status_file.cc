#include "store/status_file.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <iostream>

#include "base/files.h"
#include "base/messages.h"
#include "config/family.h"

namespace {

std::string line(const std::string& text) { return text + "\n"; }

std::string fieldText(StatusField field, const Settings& s) {
  switch (field) {
    case StatusField::ip: return s.ip;
    case StatusField::ip6: return s.ip6;
    case StatusField::interval: return std::to_string(s.interval);
    case StatusField::dinterval: return std::to_string(s.dinterval);
    case StatusField::logFile: return s.logFile;
    case StatusField::logFile6: return s.logFile6;
    case StatusField::htmlFile: return s.htmlFile;
    case StatusField::htmlFile6: return s.htmlFile6;
  }
  return "";
}

// The label of each line by its position; lines without one (the empty
// third line, the run-mode note and anything after) are not shown.
const char* const kLabels[] = {
    "Connection is currently: ",
    "Since: ",
    nullptr,
    "Using ip: ",
    "Using interval: ",
    "Using dinterval: ",
    "Logging to: ",
    "HTML duplicating to: ",
    "Using IPv6 ip: ",
    "Logging IPv6 connection to: ",
    "IPv6 log duplicated to: ",
};
const size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

}  // namespace

bool appendFirstRunStatus(const std::string& statFile) {
  FILE* file = openRegularStream(statFile, "a");
  if (!file) return false;
  std::fputs("UP\nJUSTSTARTED\n", file);
  std::fclose(file);
  return true;
}

void removeStatusFile(const std::string& statFile) {
  if (std::remove(statFile.c_str()) == 0) return;
  const int error = errno;
  std::cout << "Could not remove status file" << std::endl;
  reportSystemError("remove()", error);
}

bool writeStartSnapshot(const Settings& s) {
  const bool ipv4 = allows(s.family, Family::ipv4);
  const bool ipv6 = allows(s.family, Family::ipv6);
  const std::string none;
  const std::string content =
      line("UP") + line("Has not been down") + line(none) + line(ipv4 ? s.ip : none) +
      line(std::to_string(s.interval)) + line(std::to_string(s.dinterval)) +
      line(ipv4 ? s.logFile : none) + line(ipv4 ? s.htmlFile : none) + line(ipv6 ? s.ip6 : none) +
      line(ipv6 ? s.logFile6 : none) + line(ipv6 ? s.htmlFile6 : none);
  const char* failedCall = nullptr;
  if (replaceFile(s.statFile, content, &failedCall)) return true;
  const int error = errno;
  std::cout << "Could not overwrite " << s.statFile << "..." << std::endl;
  reportSystemError(failedCall, error);
  return false;
}

void appendRunMode(const std::string& statFile, bool daemonized) {
  appendToFile(statFile, daemonized ? "Daemonized\n" : "Foreground\n");
}

void writeStatusSnapshot(Family family, bool down, const std::string& when, const Settings& s) {
  const StatusLayout& layout = down ? traitsOf(family).downStatus : traitsOf(family).upStatus;
  // when carries its own newline, which ends line 2.
  std::string content = line(layout.state) + when + "\n";
  for (int i = 0; i < layout.fieldCount; ++i) {
    content += fieldText(layout.fields[i], s);
    if (i + 1 < layout.fieldCount || layout.lastLineEnds) content += "\n";
  }
  const char* failedCall = nullptr;
  if (replaceFile(s.statFile, content, &failedCall)) return;
  const int error = errno;
  std::cout << layout.replaceFailure << (layout.failureNamesFile ? s.statFile + "..." : "")
            << std::endl;
  reportSystemError(failedCall, error);
}

bool statusSaysDaemonized(const std::string& statFile) {
  std::string content;
  readWholeFile(statFile, &content);
  std::istringstream status(content);
  std::string text;
  while (std::getline(status, text))
    if (text == "Daemonized") return true;
  return false;
}

void printStatusLines(const std::string& statFile) {
  std::string content;
  readWholeFile(statFile, &content);
  std::istringstream status(content);
  std::string text;
  for (size_t index = 0; std::getline(status, text); ++index)
    if (index < kLabelCount && kLabels[index]) std::cout << kLabels[index] << text << std::endl;
}
