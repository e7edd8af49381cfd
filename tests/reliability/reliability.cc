#include "reliability.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace rel {

namespace {

std::string procPath(pid_t pid, const std::string& name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

std::vector<std::string> splitLines(const std::string& text, bool* endsWithNewline) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  *endsWithNewline = !text.empty() && text.back() == '\n';
  return lines;
}

bool isTimeText(const std::string& line) {
  static const std::regex asctime(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  return std::regex_match(line, asctime);
}

}  // namespace

int openDescriptors(pid_t pid) {
  return static_cast<int>(e2e::listDirectory(procPath(pid, "fd")).size());
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status(procPath(pid, "status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

double cpuSeconds(pid_t pid) {
  // The command name in parentheses may hold blanks; the fields counted
  // from the closing parenthesis are fixed: utime and stime are the 12th
  // and 13th after it.
  const std::string stat = e2e::readFile(procPath(pid, "stat"));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::atol(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool isRunning(pid_t pid) {
  const std::string stat = e2e::readFile(procPath(pid, "stat"));
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

bool parseCounters(const std::string& text, Counters* counters) {
  static const std::regex whole("(-?[0-9]+)\n(-?[0-9]+)\n");
  std::smatch match;
  if (!std::regex_match(text, match, whole)) return false;
  counters->drops = std::atol(match[1].str().c_str());
  counters->seconds = std::atol(match[2].str().c_str());
  return true;
}

size_t countLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  return count;
}

long sumDownFor(const std::string& log) {
  static const std::regex downFor("\tDown for: (-?[0-9]+):(-?[0-9]+):(-?[0-9]+)");
  long total = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, downFor))
      total += std::atol(match[1].str().c_str()) * 3600 +
               std::atol(match[2].str().c_str()) * 60 + std::atol(match[3].str().c_str());
  }
  return total;
}

std::string snapshotKind(const std::string& text, const SnapshotFields& f) {
  if (text == "UP\nJUSTSTARTED\n") return "first run";
  bool newline = false;
  std::vector<std::string> lines = splitLines(text, &newline);
  if (lines.size() < 8 || !lines[2].empty()) return "";
  const std::vector<std::string> common = {f.interval, f.dinterval};
  auto rest = [&](std::vector<std::string> expected) {
    return std::vector<std::string>(lines.begin() + 3, lines.end()) == expected;
  };
  const std::vector<std::string> all = {f.ip,       f.interval, f.dinterval, f.logFile,
                                        f.htmlFile, f.ip6,      f.logFile6,  f.htmlFile6};
  if (lines[1] == "Has not been down" && newline && lines[0] == "UP") {
    std::vector<std::string> start = all;
    if (rest(start)) return "start";
    for (const char* mode : {"Foreground", "Daemonized"}) {
      start = all;
      start.push_back(mode);
      if (rest(start)) return "start";
    }
    return "";
  }
  if (!isTimeText(lines[1])) return "";
  if ((lines[0] == "DOWN" || lines[0] == "UP") && newline && rest(all))
    return lines[0] == "DOWN" ? "IPv4 down" : "IPv4 up";
  if (lines[0] == "IPv6: DOWN" && !newline &&
      rest({f.ip, f.interval, f.dinterval, f.logFile, f.htmlFile, f.ip6}))
    return "IPv6 down";
  if (lines[0] == "UP" && !newline &&
      rest({f.ip6, f.interval, f.dinterval, f.logFile6, f.htmlFile6}))
    return "IPv6 up";
  return "";
}

void useFilesOnlyResolver(const e2e::Sandbox& sandbox, const std::string& extraHosts) {
  e2e::writeFile(sandbox.etcUpper() + "/nsswitch.conf", "hosts: files\n");
  e2e::writeFile(sandbox.etcUpper() + "/hosts",
                 "127.0.0.1 localhost\n::1 localhost ip6-localhost\n" + extraHosts);
}

std::string pathOfLength(const std::string& dir, size_t length) {
  std::string path = dir;
  if (path.size() + 2 > length) return "";
  // Directories of up to 200 bytes, then a last name of 50 to 150 bytes,
  // short enough that a numbered suffix still fits into a file name.
  while (length - path.size() > 151) {
    const size_t size = std::min<size_t>(199, length - path.size() - 51);
    path += "/" + std::string(size, 'd');
    mkdir(path.c_str(), 0755);
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

std::string fastConfig(const std::string& interval, const std::string& pint,
                       const std::string& extra) {
  return "interval=" + interval + "\ndinterval=" + interval + "\npint=" + pint +
         "\ndaemonize=false\nnobeep=true\n" + extra;
}

}  // namespace rel
