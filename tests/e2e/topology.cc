/*
 * Builds a small network out of three namespaces, a machine, a router and an upstream joined by
 * two veth pairs, and breaks or repairs single parts of it on request. The constructor writes the
 * addresses and the shell functions into one script file, and run loads that file afresh for each
 * change. A failed step does not throw: it returns false and adds its output to error_. Commands
 * enter the machine's namespace through runInMachine, while enterMachine moves the calling thread
 * there. The destructor deletes the namespaces and then the directory.
 */
#include "topology.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>

#include "harness.h"

namespace e2e {

namespace {

// The process id follows this prefix in each namespace name, and removeLeftovers reads it back
// from there.
const char kPrefix[] = "kelvo-rig-";
const char kNamespaces[] = "/run/netns";

// Removes the namespaces that a rig of a process which has ended left
// behind (a test killed before its destructor ran).
void removeLeftovers() {
  // A name such as kelvo-rig-1234-abc-machine yields 1234.
  const std::regex name(std::string(kPrefix) + "([0-9]+)-.*");
  for (const std::string& entry : listDirectory(kNamespaces)) {
    std::smatch found;
    if (!std::regex_match(entry, found, name)) continue;
    // While a process with that id exists the namespace stays, which spares the rigs of tests
    // running at the same time. If the id has been reused, the leftover waits for a later run.
    if (fileExists("/proc/" + found[1].str())) continue;
    std::system(("ip netns del " + entry + " 2>/dev/null").c_str());
  }
}

// Follows the shell's convention for signals, so that an end by SIGKILL (9) gives 137; -1 means
// that no status could be had.
int statusOf(int wait) {
  if (wait < 0) return -1;
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return -1;
}

// The rig's shell functions; the variables they use come first in the
// script (see Topology::Topology). Each link's function sets it up from
// any state, and so also repairs it: taking a link down drops its routes
// and its IPv6 addresses.
const char kFunctions[] = R"(
build() {
  ip netns add "$M"
  ip netns add "$R"
  ip netns add "$U"
  ip -n "$M" link add m0 type veth peer name r0 netns "$R"
  ip -n "$R" link add r1 type veth peer name u0 netns "$U"
  ip netns exec "$R" sysctl -qw net.ipv4.ip_forward=1
  if [ "$IPV6" = 1 ]; then
    # Without duplicate address detection every address is usable at
    # once, the link-local ones included.
    for ns in "$M" "$R" "$U"; do
      ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 \
        net.ipv6.conf.default.accept_dad=0
    done
    ip netns exec "$M" sysctl -qw net.ipv6.conf.m0.accept_dad=0
    ip netns exec "$R" sysctl -qw net.ipv6.conf.r0.accept_dad=0 \
      net.ipv6.conf.r1.accept_dad=0 net.ipv6.conf.all.forwarding=1
    ip netns exec "$U" sysctl -qw net.ipv6.conf.u0.accept_dad=0
  fi
  for ns in "$M" "$R" "$U"; do ip -n "$ns" link set lo up; done
  upstream
  router_upstream_link
  router_machine_link
  machine_link
}

# The targets and the name server on the upstream's loopback; queries to
# the name server vanish without a word.
upstream() {
  ip -n "$U" link set u0 up
  ip -n "$U" addr add 198.51.100.2/24 dev u0
  ip -n "$U" route add default via 198.51.100.1
  for host in "$T4" "$F4" "$N4"; do ip -n "$U" addr add "$host/32" dev lo; done
  if [ "$IPV6" = 1 ]; then
    ip -n "$U" addr add 2001:db8:2::2/64 dev u0 nodad
    ip -n "$U" -6 route add default via 2001:db8:2::1
    for host in "$T6" "$F6" "$N6"; do ip -n "$U" addr add "$host/128" dev lo nodad; done
  fi
  ip netns exec "$U" nft -f - <<EOF
table inet kelvo_names {
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr $N4 drop
    ip6 daddr $N6 drop
  }
}
EOF
}

router_upstream_link() {
  ip -n "$R" link set r1 up
  ip -n "$R" addr replace 198.51.100.1/24 dev r1
  ip -n "$R" route replace 203.0.113.0/24 via 198.51.100.2
  if [ "$IPV6" = 1 ]; then
    ip -n "$R" addr replace 2001:db8:2::1/64 dev r1 nodad
    ip -n "$R" -6 route replace 2001:db8:ff::/64 via 2001:db8:2::2
  fi
}

router_machine_link() {
  ip -n "$R" link set r0 up
  ip -n "$R" addr replace "$G4/24" dev r0
  if [ "$IPV6" = 1 ]; then
    ip -n "$R" addr replace "$RG6/64" dev r0 nodad
    ip -n "$R" addr replace "$G6/64" dev r0 nodad
  fi
}

machine_link() {
  ip -n "$M" link set m0 up
  ip -n "$M" addr replace "$M4/24" dev m0
  ip -n "$M" route replace default via "$G4" dev m0
  if [ "$IPV6" = 1 ]; then
    ip -n "$M" addr replace "$M6/64" dev m0 nodad
    ip -n "$M" -6 route replace default via "$G6" dev m0
  fi
}

# ARP and neighbour discovery go on, so that the link stays as it was.
stop_router() {
  ip netns exec "$R" nft -f - <<EOF
table inet kelvo_router {
  chain input {
    type filter hook input priority 0; policy accept;
    icmp type echo-request drop
    icmpv6 type echo-request drop
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
  }
}
EOF
}

start_router() { ip netns exec "$R" nft delete table inet kelvo_router; }
)";

}  // namespace

// Failures are kept in error_ instead of thrown. The object is then complete, and its destructor
// also clears away a rig that was only half built.
Topology::Topology() {
  removeLeftovers();
  char dir[] = "/tmp/kelvo-rig-XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = "cannot make a temporary directory";
    return;
  }
  dir_ = dir;
  // The directory's own random part keeps two rigs of one process apart.
  const std::string base =
      std::string(kPrefix) + std::to_string(getpid()) + "-" + dir_.substr(dir_.rfind('-') + 1);
  // The names are set before the build starts, because the destructor deletes by these names
  // whatever the build managed to create.
  machine_ = base + "-machine";
  router_ = base + "-router";
  upstream_ = base + "-upstream";
  // The kernel offers this file only when it has IPv6. Without it the variable IPV6 is 0 and the
  // shell functions skip their IPv6 parts.
  ipv6_ = fileExists("/proc/net/if_inet6");
  using A = TopologyAddresses;
  const std::pair<const char*, std::string> variables[] = {
      {"M", machine_},        {"R", router_},
      {"U", upstream_},       {"IPV6", ipv6_ ? "1" : "0"},
      {"M4", A::machine4},    {"G4", A::gateway4},
      {"T4", A::target4},     {"F4", A::fallback4},
      {"N4", A::nameServer4}, {"M6", A::machine6},
      {"G6", A::gateway6},    {"RG6", A::routerGlobal6},
      {"T6", A::target6},     {"F6", A::fallback6},
      {"N6", A::nameServer6}};
  std::string script;
  // The values stand in single quotes, so none of them may contain one.
  for (const auto& variable : variables)
    script += std::string(variable.first) + "='" + variable.second + "'\n";
  writeFile(dir_ + "/rig.sh", script + kFunctions);
  writeFile(dir_ + "/resolv.conf", silentResolvConf());
  run("build");
}

// The namespaces go first, since runScript needs the directory for its script file.
// KELVO_KEEP_SANDBOX keeps the directory only; the namespaces are deleted in either case.
Topology::~Topology() {
  std::string output;
  // After a build that stopped early some namespaces do not exist, and the "|| true" lets their
  // deletion fail quietly. An empty name means that the constructor gave up before choosing names.
  for (const std::string* name : {&machine_, &router_, &upstream_})
    if (!name->empty()) runScript("ip netns del " + *name + " 2>/dev/null || true", &output);
  if (dir_.empty() || getenv("KELVO_KEEP_SANDBOX")) return;
  // The directory holds plain files only, so unlinking its entries is enough for rmdir to succeed.
  for (const std::string& entry : listDirectory(dir_)) unlink((dir_ + "/" + entry).c_str());
  rmdir(dir_.c_str());
}

// The counter gives each script a file name of its own. Under sh -e the first failing command ends
// the script, and its status is returned; output receives both standard output and standard error,
// in the order they were written.
int Topology::runScript(const std::string& script, std::string* output) const {
  const std::string path = dir_ + "/script-" + std::to_string(++files_) + ".sh";
  writeFile(path, script);
  output->clear();
  FILE* pipe = popen(("sh -e " + path + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, got);
  const int status = statusOf(pclose(pipe));
  unlink(path.c_str());
  return status;
}

// The rig's variables and functions are loaded by the first line, so commands may be a function
// name or a plain command that uses "$R" or "$M". Errors add up over several calls, each headed by
// the commands that failed.
bool Topology::run(const std::string& commands) {
  std::string output;
  if (runScript(". " + dir_ + "/rig.sh\n" + commands + "\n", &output) == 0) return true;
  error_ += commands + " failed:\n" + output;
  return false;
}

// Only the router's far link goes down, so the gateway still answers the machine while the targets
// are out of reach. Repairing runs the whole link function, because the routes were lost with the
// link.
bool Topology::cutUpstream(bool cut) {
  return run(cut ? "ip -n \"$R\" link set r1 down" : "router_upstream_link");
}

// The links stay up and packet filter rules silence the router: it drops echo requests to itself
// and forwards nothing. Starting it deletes that table, which fails if the router was not stopped
// before.
bool Topology::stopRouter(bool stop) { return run(stop ? "stop_router" : "start_router"); }

// Takes down the machine's own end, so that m0 itself is no longer up and its default route is
// gone.
bool Topology::setMachineLink(bool up) {
  return run(up ? "machine_link" : "ip -n \"$M\" link set m0 down");
}

// Takes down the router's end instead: m0 stays set to up but loses its carrier, as with a pulled
// cable.
bool Topology::unplugMachine(bool unplugged) {
  return run(unplugged ? "ip -n \"$R\" link set r0 down" : "router_machine_link");
}

int Topology::runInMachine(const std::string& command, std::string* output,
                           bool silentNames) const {
  // The command goes into a file, so quotes and dollar signs in it need no escaping on their way
  // through the nested shells.
  const std::string commandFile = dir_ + "/command-" + std::to_string(++files_) + ".sh";
  writeFile(commandFile, command + "\n");
  // ip netns exec runs the command in a mount namespace of its own, so the
  // mount is seen by the command alone.
  const std::string script = "exec ip netns exec " + machine_ + " sh -c '" +
                             (silentNames ? "mount --bind \"$0\" /etc/resolv.conf && " : "") +
                             "exec sh \"$1\"' " + dir_ + "/resolv.conf " + commandFile + "\n";
  // In the inner shell "$0" is the rig's resolv.conf and "$1" the command file. Each exec replaces
  // its shell, so the status is that of the command, or of the mount if that failed.
  const int status = runScript(script, output);
  unlink(commandFile.c_str());
  return status;
}

// Moves only the calling thread, and nothing here leads it back to the earlier namespace. The
// descriptor is needed for setns alone and can be closed at once.
bool Topology::enterMachine() const {
  const int fd = open((std::string(kNamespaces) + "/" + machine_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

// Names the server whose queries the upstream drops, so a lookup gets no answer and has to run
// into its time limit.
std::string Topology::silentResolvConf() {
  return std::string("nameserver ") + TopologyAddresses::nameServer4 + "\n";
}

}  // namespace e2e
