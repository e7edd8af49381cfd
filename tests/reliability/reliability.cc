/*
 * Measures a process through /proc and wait4, and judges text handed in as strings: counters, logs
 * and status snapshots. The functions share no state beyond a few static regexes, so apart from
 * waitExitWithCpu, which reaps the child, they can be called in any order. The /proc readers need
 * the pid to exist still, so they belong before that reaping. The text checkers either demand an
 * exact whole-text match or go line by line and pass over lines that do not fit.
 */
#include "reliability.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Every piece between newlines, and the piece after the last one (empty
// when the text ends with a newline), so that an empty last line written
// without its newline still counts.
std::vector<std::string> splitAtNewlines(const std::string& text) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "a\n" gives "a" and an empty piece, "a" gives only "a"; std::getline would return the same
  // single line for both.
  pieces.push_back(text.substr(start));
  return pieces;
}

bool isTimeText(const std::string& line) {
  // The day of the month is padded with a space, not a zero, hence the blank in its first class.
  static const std::regex asctime(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
  return std::regex_match(line, asctime);
}

}  // namespace

int openDescriptors(pid_t pid, int* pipes) {
  const std::vector<std::string> fds = e2e::listDirectory(procPath(pid, "fd"));
  if (pipes) {
    *pipes = 0;
    for (const auto& fd : fds) {
      // readlink adds no terminator, so the zeroed buffer and the byte held back keep target a
      // valid string. A descriptor closed since the listing fails here and counts in the total but
      // not as a pipe.
      char target[256] = {0};
      const std::string link = procPath(pid, "fd/" + fd);
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).compare(0, 5, "pipe:") == 0)
        ++*pipes;
    }
  }
  return static_cast<int>(fds.size());
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status(procPath(pid, "status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

int waitExitWithCpu(pid_t pid, double seconds, double* cpuSeconds) {
  int status = 0;
  struct rusage usage {};
  pid_t done = 0;
  // With WNOHANG, wait4 gives 0 while the child runs, its pid once reaped and -1 on error, so any
  // nonzero result ends the wait. On timeout or error *cpuSeconds stays unset.
  if (!e2e::waitFor([&] { return (done = wait4(pid, &status, WNOHANG, &usage)) != 0; }, seconds) ||
      done < 0)
    return -1;
  *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Shell convention: a child killed by SIGKILL (9) yields 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool parseCounters(const std::string& text, Counters* counters) {
  static const std::regex whole("(-?[0-9]+)\n(-?[0-9]+)\n");
  std::smatch match;
  // regex_match must cover the whole text, so a third line or a missing last newline fails and
  // leaves *counters untouched.
  if (!std::regex_match(text, match, whole)) return false;
  counters->drops = std::atol(match[1].str().c_str());
  counters->seconds = std::atol(match[2].str().c_str());
  return true;
}

Counters causeSums(const std::string& text, char family) {
  Counters sums;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string digit, cause;
    long outages = 0, seconds = 0;
    if (!(fields >> digit >> cause >> outages >> seconds) || digit != std::string(1, family))
      continue;
    sums.drops += outages;
    sums.seconds += seconds;
  }
  return sums;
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
    // "1:02:03" after the tab and label adds 3600 + 120 + 3 = 3723.
    if (std::regex_match(line, match, downFor))
      total += std::atol(match[1].str().c_str()) * 3600 +
               std::atol(match[2].str().c_str()) * 60 + std::atol(match[3].str().c_str());
  }
  return total;
}

std::string snapshotKind(const std::string& text, const SnapshotFields& f) {
  if (text == "UP\nJUSTSTARTED\n") return "first run";
  const std::vector<std::string> pieces = splitAtNewlines(text);
  // Three heading lines plus the shortest layout, five fields, make 8 pieces; this also keeps
  // begin() + 3 in rest within range.
  if (pieces.size() < 8 || !pieces[2].empty()) return "";
  // Lines 4 onwards; a layout whose last line has its newline ends in an
  // empty piece.
  auto rest = [&](std::vector<std::string> expected, bool newline) {
    if (newline) expected.push_back("");
    return std::vector<std::string>(pieces.begin() + 3, pieces.end()) == expected;
  };
  const std::vector<std::string> all = {f.ip,       f.interval, f.dinterval, f.logFile,
                                        f.htmlFile, f.ip6,      f.logFile6,  f.htmlFile6};
  if (pieces[0] == "UP" && pieces[1] == "Has not been down") {
    if (rest(all, true)) return "start";
    for (const char* mode : {"Foreground", "Daemonized"}) {
      std::vector<std::string> start = all;
      start.push_back(mode);
      if (rest(start, true)) return "start";
    }
    return "";
  }
  if (!isTimeText(pieces[1])) return "";
  if (pieces[0] == "DOWN" && rest(all, true)) return "IPv4 down";
  if (pieces[0] == "UP" && rest(all, true)) return "IPv4 up";
  if (pieces[0] == "IPv6: DOWN" &&
      rest({f.ip, f.interval, f.dinterval, f.logFile, f.htmlFile, f.ip6}, false))
    return "IPv6 down";
  // "UP" heads both families' recoveries; only the field list and the missing last newline tell
  // this one from "IPv4 up".
  if (pieces[0] == "UP" && rest({f.ip6, f.interval, f.dinterval, f.logFile6, f.htmlFile6}, false))
    return "IPv6 up";
  return "";
}

std::string pathOfLength(const std::string& dir, size_t length, char name) {
  std::string path = dir;
  // Room is needed for a slash and one letter; this also keeps the unsigned subtractions below
  // from wrapping.
  if (path.size() + 2 > length) return "";
  // Directories of up to 200 bytes, then a last name of 50 to 150 bytes,
  // short enough that a numbered suffix still fits into a file name.
  while (length - path.size() > 151) {
    // With 300 bytes left, a slash and 199 letters leave 100, which become a slash and a 99-letter
    // name.
    const size_t size = std::min<size_t>(199, length - path.size() - 51);
    path += "/" + std::string(size, 'd');
    mkdir(path.c_str(), 0755);
  }
  return path + "/" + std::string(length - path.size() - 1, name);
}

std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

std::string fastConfig(const std::string& interval, const std::string& pint,
                       const std::string& extra) {
  // extra is appended as it stands, so it must bring its own newlines.
  return "interval=" + interval + "\ndinterval=" + interval + "\npint=" + pint +
         "\ndaemonize=false\nnobeep=true\n" + extra;
}

}  // namespace rel
