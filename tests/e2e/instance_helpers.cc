/*
 * Starts a monitor in a sandbox, stops it and inspects it from outside. Progress is judged by
 * polling files: the pid file and the fake ping's call log on the way up, the pid file's removal
 * on the way down. The fake ping must be installed before a start, as writeQuickConfig does, or no
 * probe is ever counted.
 */
#include "instance_helpers.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace e2e {

std::string writeQuickConfig(Sandbox& sandbox, const std::string& content) {
  sandbox.installFakePing();
  return sandbox.writeConfig(content);
}

Process startForegroundInstance(Sandbox& sandbox, const std::string& config) {
  Process process = sandbox.start({"-config", config, "-nd"});
  const bool up =
      waitFor([&] { return pidInFile(sandbox) == process.pid && probeCount(sandbox) > 0; });
  // Only the id is overwritten, so the output paths still lead to what the process printed.
  if (!up) process.pid = -1;
  return process;
}

bool stopInstance(const Sandbox& sandbox, pid_t pid) {
  signalOwn(pid, SIGTERM);
  return waitFor([&] { return !fileExists(sandbox.state("kelvo.pid")); });
}

pid_t pidInFile(const Sandbox& sandbox) {
  std::istringstream lines(readFile(sandbox.state("kelvo.pid")));
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  // atoi turns an empty or non-numeric line into 0.
  return static_cast<pid_t>(std::atoi(last.c_str()));
}

bool isRunning(pid_t pid) {
  if (pid <= 0) return false;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself contain ')', so the last one is sought: in "42 (a) b) S 1" the
  // state is two characters after it.
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
         stat[end + 2] != 'X';
}

bool onlyDevNullAndPidFileOpen(pid_t pid, const std::string& pidFile) {
  std::map<int, std::string> open;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& name : listDirectory(dir)) {
    char target[4096];
    const ssize_t length = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    open[std::atoi(name.c_str())] = length < 0 ? "?" : std::string(target, length);
  }
  // The pid file stays open at whatever number it had: its lock marks the
  // instance as alive.
  std::map<int, std::string> expected = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  for (const auto& entry : open)
    if (entry.first > 2 && entry.second == pidFile) expected[entry.first] = pidFile;
  // Three standard descriptors plus exactly one on the pid file; none gives 3, a duplicate 5.
  return open == expected && expected.size() == 4;
}

size_t probeCount(const Sandbox& sandbox) {
  const std::string calls = sandbox.pingCalls();
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n'));
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size check comes first so that the subtraction cannot wrap.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace e2e
