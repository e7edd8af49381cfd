// A small real network for tests that need one, made of private network
// namespaces (needs root):
//
//   machine [m0] ---- [r0] router [r1] ---- [u0] upstream
//
// The machine is where kelvo runs: its only link m0 goes to the router,
// its default routes point at the router (IPv4 192.0.2.1, IPv6 through
// the router's link-local fe80::1, as router advertisements would set it).
// The router forwards between its two links. The upstream holds the
// target, the fallback and a name server that never answers, on its
// loopback. Every address is in a documentation range and lives only in
// these namespaces.
//
// The faults a test can make, each with its repair:
//   cutUpstream       the router's upstream link goes down: the router
//                     still answers, nothing beyond it does
//   stopRouter        the router neither answers a ping nor forwards,
//                     while its link stays up (a router that hangs)
//   setMachineLink    the machine's own interface is taken down
//                     (administratively; its routes and IPv6 addresses go)
//   unplugMachine     the router's end of the machine's link goes down: the
//                     machine's interface stays up, without carrier
//
// Names are unique to the process and the rig; the destructor removes the
// namespaces with everything in them, and a new rig first removes those
// that a process which no longer runs left behind.
#ifndef KELVO_TESTS_E2E_TOPOLOGY_H
#define KELVO_TESTS_E2E_TOPOLOGY_H

#include <string>

namespace e2e {

struct TopologyAddresses {
  static constexpr const char* machine4 = "192.0.2.2";
  static constexpr const char* gateway4 = "192.0.2.1";
  static constexpr const char* target4 = "203.0.113.1";
  static constexpr const char* fallback4 = "203.0.113.2";
  static constexpr const char* nameServer4 = "203.0.113.53";
  static constexpr const char* machine6 = "2001:db8:1::2";
  // The machine's IPv6 gateway is the router's link-local address, to be
  // pinged as fe80::1%m0.
  static constexpr const char* gateway6 = "fe80::1";
  static constexpr const char* routerGlobal6 = "2001:db8:1::1";
  static constexpr const char* target6 = "2001:db8:ff::1";
  static constexpr const char* fallback6 = "2001:db8:ff::2";
  static constexpr const char* nameServer6 = "2001:db8:ff::53";
  static constexpr const char* machineInterface = "m0";
};

class Topology {
 public:
  // Builds the network; ok() tells whether it worked.
  Topology();
  ~Topology();
  Topology(const Topology&) = delete;
  Topology& operator=(const Topology&) = delete;

  bool ok() const { return error_.empty(); }
  // What failed while building, with the commands' output.
  const std::string& error() const { return error_; }
  // Whether IPv6 was set up too (the kernel has it).
  bool ipv6() const { return ipv6_; }

  // The namespaces' names, for `ip netns exec` and `ip -n`.
  const std::string& machine() const { return machine_; }
  const std::string& router() const { return router_; }
  const std::string& upstream() const { return upstream_; }

  // Each fault is made with true and repaired with false; true when the
  // commands worked.
  bool cutUpstream(bool cut);
  bool stopRouter(bool stop);
  bool setMachineLink(bool up);
  bool unplugMachine(bool unplugged);

  // Runs command with sh -c in the machine's network namespace, standard
  // output and error into *output; returns the exit status (or 128 plus a
  // signal). With silentNames, /etc/resolv.conf reads as
  // silentResolvConf() for the command alone (a private mount namespace).
  int runInMachine(const std::string& command, std::string* output, bool silentNames = false) const;

  // Moves the calling process into the machine's network namespace. Meant
  // for a child, such as RunOptions::inChild, which starts kelvo there:
  //   options.inChild = [&] { if (!topology.enterMachine()) _exit(125); };
  // With the sandbox's isolation, a resolv.conf written into
  // sandbox.etcUpper() is the /etc/resolv.conf that kelvo sees.
  bool enterMachine() const;

  // A resolv.conf whose only server is the upstream's, which drops every
  // query: lookups wait for the resolver's own time-outs.
  static std::string silentResolvConf();

 private:
  // Runs a shell script (set -e), with its output kept in *output.
  int runScript(const std::string& script, std::string* output) const;
  // Runs commands after the rig's shell functions and variables; false,
  // with their output added to error(), when they fail.
  bool run(const std::string& commands);

  std::string dir_;
  std::string machine_;
  std::string router_;
  std::string upstream_;
  bool ipv6_ = false;
  std::string error_;
  mutable int files_ = 0;  // numbers the scripts written into dir_
};

}  // namespace e2e

#endif
