#include "line_rig.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {

namespace {

// The wire's two ends, one in each namespace.
const char kClientTap[] = "kq0";
const char kTargetTap[] = "kq1";
const char kClientMac[] = "02:6b:71:00:00:01";
const char kTargetMac[] = "02:6b:71:00:00:02";
const char kClient4[] = "198.18.0.1";
const char kClient6[] = "2001:2::1";

// The full path of a program on PATH (or in the system folders, which an
// ordinary user's PATH may lack), or "".
std::string findProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= path.size()) {
    const size_t colon = std::min(path.find(':', begin), path.size());
    const std::string candidate = path.substr(begin, colon - begin) + "/" + name;
    if (colon > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = colon + 1;
  }
  return "";
}

// A new network namespace, held by the descriptor returned (-1 on
// failure). A child makes it and ends once the descriptor is open: the
// descriptor alone keeps the namespace, which goes with it.
int newNetwork() {
  int made[2];
  int opened[2];
  if (pipe2(made, O_CLOEXEC) != 0) return -1;
  if (pipe2(opened, O_CLOEXEC) != 0) {
    close(made[0]);
    close(made[1]);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Its own copy of the write end would keep its read from ever ending.
    close(opened[1]);
    close(made[0]);
    const char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    ssize_t done = write(made[1], &ok, 1);
    char wait;
    done = read(opened[0], &wait, 1);
    _exit(done < 0 ? 1 : 0);
  }
  close(made[1]);
  close(opened[0]);
  char ok = 0;
  int network = -1;
  if (child > 0 && read(made[0], &ok, 1) == 1 && ok)
    network = open(("/proc/" + std::to_string(child) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  close(made[0]);
  close(opened[1]);
  if (child > 0) waitpid(child, nullptr, 0);
  return network;
}

// Starts a program in the network namespace with stdin as its standard
// input and its output appended to the log; its id, or -1.
pid_t startIn(int network, const std::vector<std::string>& args, int stdinFd,
              const std::string& log) {
  const std::string program = findProgram(args[0]);
  if (program.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || setns(network, CLONE_NEWNET) != 0 || dup2(stdinFd, 0) < 0 ||
        dup2(out, 1) < 0 || dup2(out, 2) < 0)
      _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a child of this process to end, up to the seconds; after them
// it is killed. Only ids that startIn returned come here.
void endChild(pid_t pid, double seconds) {
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The commands for sh, one after another up to the first that fails.
std::string allOf(const std::vector<std::string>& commands) {
  std::string line;
  for (const std::string& command : commands) line += (line.empty() ? "" : " && ") + command;
  return line;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string lineRigMissing() {
  if (geteuid() != 0) return "needs root for network namespaces and nftables";
  for (const char* program : {"ip", "nft", "ping", "vde_switch", "wirefilter"})
    if (findProgram(program).empty())
      return std::string("needs ") + program + " (scripts/ensure-deps test installs it)";
  return "";
}

LineRig::LineRig(const LineFaults& faults) {
  if (!setUp(faults) && problem_.empty()) problem_ = "the line could not be set up";
}

LineRig::~LineRig() {
  // At the end of their standard input both programs end by themselves.
  if (hold_ >= 0) close(hold_);
  endChild(wire_, 5);
  endChild(hub_, 5);
  if (client_ >= 0) close(client_);
  if (target_ >= 0) close(target_);
  if (!directory_.empty() && !getenv("KELVO_KEEP_SANDBOX"))
    static_cast<void>(std::system(("rm -rf " + directory_).c_str()));
}

bool LineRig::setUp(const LineFaults& faults) {
  if (faults.roundTripMs < 0 || faults.roundTripMs % 2 != 0 || faults.dropEvery < 0) {
    problem_ = "the added round trip must be even and nothing may be negative";
    return false;
  }
  char directory[] = "/tmp/kelvo-line-XXXXXX";
  if (!mkdtemp(directory)) {
    problem_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  directory_ = directory;
  client_ = newNetwork();
  target_ = newNetwork();
  if (client_ < 0 || target_ < 0) {
    problem_ = "no network namespace could be made";
    return false;
  }
  int hold[2];
  if (pipe2(hold, O_CLOEXEC) != 0) return false;
  hold_ = hold[1];

  // The hub creates the client's tap; the wire filter, started in the
  // target's namespace, creates the target's there and reaches the hub
  // through its socket in the file system.
  const std::string socket = directory_ + "/hub";
  hub_ = startIn(client_, {"vde_switch", "--hub", "--tap", kClientTap, "--sock", socket},
                 hold[0], directory_ + "/hub.log");
  const bool hubReady = hub_ > 0 && waitFor([&] { return exists(socket + "/ctl"); }, 10);
  if (hubReady) {
    std::vector<std::string> wire = {"wirefilter", "-v", socket + ":tap://" + kTargetTap};
    if (faults.roundTripMs > 0) {
      wire.push_back("-d");
      wire.push_back(std::to_string(faults.roundTripMs / 2));
    }
    wire_ = startIn(target_, wire, hold[0], directory_ + "/wire.log");
  }
  close(hold[0]);
  const std::string hasTap = std::string("ip link show ") + kTargetTap + " >/dev/null 2>&1";
  if (!hubReady || wire_ <= 0 ||
      !waitFor([&] { return runIn(target_, hasTap, nullptr) == 0; }, 10)) {
    problem_ = "the wire did not come up (see " + directory_ + "/hub.log and wire.log)";
    return false;
  }

  // Static neighbours: resolving addresses over the wire would delay the
  // first reply by another round trip.
  const std::string tap = kClientTap;
  const std::string peer = kTargetTap;
  std::vector<std::string> client = {
      "ip link set lo up", "ip link set " + tap + " address " + kClientMac,
      "ip addr add " + std::string(kClient4) + "/24 dev " + tap,
      "ip addr add " + std::string(kClient6) + "/64 dev " + tap + " nodad",
      "ip link set " + tap + " up"};
  std::vector<std::string> target = {"ip link set lo up",
                                     "ip link set " + peer + " address " + kTargetMac};
  for (const char* address : {kTarget4, kFallback4, kTarget6, kFallback6}) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    client.push_back("ip neigh replace " + std::string(address) + " lladdr " + kTargetMac +
                     " dev " + tap + " nud permanent");
    target.push_back("ip addr add " + std::string(address) + (v6 ? "/64" : "/24") + " dev " +
                     peer + (v6 ? " nodad" : ""));
  }
  target.push_back("ip link set " + peer + " up");
  for (const char* address : {kClient4, kClient6})
    target.push_back("ip neigh replace " + std::string(address) + " lladdr " + kClientMac +
                     " dev " + peer + " nud permanent");
  std::string output;
  if (runIn(client_, allOf(client), &output) != 0 || runIn(target_, allOf(target), &output) != 0) {
    problem_ = "the addresses could not be set: " + output;
    return false;
  }
  // One reply of each family before any drop rule, which counts from its
  // first packet on.
  const std::string ping = "ping -n -c 1 -W 5 ";
  const std::string probe = allOf({ping + kTarget4, ping + kTarget6});
  if (runIn(client_, probe, &output) != 0) {
    problem_ = "no reply through the wire: " + output;
    return false;
  }

  std::string rules = "table inet kelvo_line {\n";
  for (const char* family : {"4", "6"})
    rules += std::string("  counter requests") + family + " {}\n  counter dropped" + family +
             " {}\n";
  rules += "  chain input {\n    type filter hook input priority 0; policy accept;\n";
  for (const char* family : {"4", "6"}) {
    const std::string match =
        std::string(*family == '4' ? "icmp" : "icmpv6") + " type echo-request ";
    rules += "    " + match + "counter name \"requests" + family + "\"\n";
    if (faults.dropEvery > 0)
      rules += "    " + match + "numgen inc mod " + std::to_string(faults.dropEvery) +
               " == 0 counter name \"dropped" + family + "\" drop\n";
  }
  rules += "  }\n}\n";
  writeFile(directory_ + "/rules.nft", rules);
  if (runIn(target_, "nft -f " + directory_ + "/rules.nft", &output) != 0) {
    problem_ = "nft refused the rules: " + output;
    return false;
  }
  return true;
}

bool LineRig::enterClient() const { return setns(client_, CLONE_NEWNET) == 0; }

int LineRig::runInClient(const std::string& command, std::string* output) const {
  return runIn(client_, command, output);
}

int LineRig::runIn(int network, const std::string& command, std::string* output) const {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || setns(network, CLONE_NEWNET) != 0 || dup2(none, 0) < 0 ||
        dup2(pipe[1], 1) < 0 || dup2(pipe[1], 2) < 0)
      _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe[0], buffer, sizeof buffer)) > 0 ||
         (got < 0 && errno == EINTR))
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  close(pipe[0]);
  if (output) *output = text;
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long LineRig::counter(const std::string& name) const {
  std::string output;
  if (!problem_.empty() ||
      runIn(target_, "nft list counter inet kelvo_line " + name, &output) != 0)
    return -1;
  std::smatch found;
  if (!std::regex_search(output, found, std::regex("packets ([0-9]+)"))) return -1;
  return std::stoll(found[1].str());
}

long long LineRig::requests(int family) const {
  return counter("requests" + std::to_string(family));
}

long long LineRig::dropped(int family) const {
  return counter("dropped" + std::to_string(family));
}

}  // namespace e2e
