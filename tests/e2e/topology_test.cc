// The test network of topology.h as the machine in it sees it: the
// platform layer finds the gateways and the interface, each fault shows
// where it should (a stopped router answers no ping, a cut upstream leaves
// the gateway answering, the machine's own link goes down or loses its
// carrier), names wait in vain for a silent server, and kelvo itself runs
// inside the machine.
#include "topology.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness.h"

namespace {

using e2e::TopologyAddresses;

std::string probe(const std::string& arguments) {
  return std::string(KELVO_ROUTE_PROBE) + " " + arguments;
}

// The probe's answer from inside the machine, or its failure.
std::string machineSays(const e2e::Topology& topology, const std::string& arguments,
                        bool silentNames = false) {
  std::string output;
  const int status = topology.runInMachine(probe(arguments), &output, silentNames);
  return status == 0 ? output : "status " + std::to_string(status) + ": " + output;
}

// Whether one echo request from the machine gets its reply within a
// second.
bool machineReaches(const e2e::Topology& topology, const std::string& address) {
  std::string output;
  return topology.runInMachine("ping -c 1 -W 1 " + address, &output) == 0;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kGatewayPing6 = std::string(TopologyAddresses::gateway6) + "%m0";
const std::string kLinkUp = "exists=1 up=1 carrier=1 address=1\n";

TEST(Topology, TheMachineFindsItsGatewaysAndTheRouteToTheTargets) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  EXPECT_EQ(machineSays(topology, "gateway 4"),
            "address=192.0.2.1 interface=m0 ping=192.0.2.1 peer=0\n");
  EXPECT_EQ(machineSays(topology, "route 4 203.0.113.1"), "interface=m0\n");
  EXPECT_EQ(machineSays(topology, "route 4 192.0.2.2"), "interface=lo\n");
  EXPECT_EQ(machineSays(topology, "interface m0 4"), kLinkUp);
  for (const char* address :
       {TopologyAddresses::gateway4, TopologyAddresses::target4, TopologyAddresses::fallback4})
    EXPECT_TRUE(machineReaches(topology, address)) << address;
  if (!topology.ipv6()) return;
  // A link-local gateway is pinged on its interface.
  EXPECT_EQ(machineSays(topology, "gateway 6"),
            "address=fe80::1 interface=m0 ping=" + kGatewayPing6 + " peer=0\n");
  EXPECT_EQ(machineSays(topology, "route 6 2001:db8:ff::1"), "interface=m0\n");
  EXPECT_EQ(machineSays(topology, "interface m0 6"), kLinkUp);
  for (const std::string& address : {kGatewayPing6, std::string(TopologyAddresses::target6),
                                     std::string(TopologyAddresses::fallback6)})
    EXPECT_TRUE(machineReaches(topology, address)) << address;
}

TEST(Topology, AStoppedRouterAnswersNoPingAndForwardsNothing) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  ASSERT_TRUE(topology.stopRouter(true)) << topology.error();
  EXPECT_FALSE(machineReaches(topology, TopologyAddresses::gateway4));
  EXPECT_FALSE(machineReaches(topology, TopologyAddresses::target4));
  if (topology.ipv6()) {
    EXPECT_FALSE(machineReaches(topology, kGatewayPing6));
    EXPECT_FALSE(machineReaches(topology, TopologyAddresses::target6));
  }
  // The link itself is as it was: the fault lies beyond it.
  EXPECT_EQ(machineSays(topology, "interface m0 4"), kLinkUp);
  EXPECT_EQ(machineSays(topology, "gateway 4"),
            "address=192.0.2.1 interface=m0 ping=192.0.2.1 peer=0\n");
  ASSERT_TRUE(topology.stopRouter(false)) << topology.error();
  EXPECT_TRUE(machineReaches(topology, TopologyAddresses::gateway4));
  EXPECT_TRUE(machineReaches(topology, TopologyAddresses::target4));
}

TEST(Topology, ACutUpstreamLeavesTheGatewayAnswering) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  ASSERT_TRUE(topology.cutUpstream(true)) << topology.error();
  EXPECT_TRUE(machineReaches(topology, TopologyAddresses::gateway4));
  EXPECT_FALSE(machineReaches(topology, TopologyAddresses::target4));
  EXPECT_FALSE(machineReaches(topology, TopologyAddresses::fallback4));
  if (topology.ipv6()) {
    EXPECT_TRUE(machineReaches(topology, kGatewayPing6));
    EXPECT_FALSE(machineReaches(topology, TopologyAddresses::target6));
  }
  ASSERT_TRUE(topology.cutUpstream(false)) << topology.error();
  EXPECT_TRUE(machineReaches(topology, TopologyAddresses::target4));
  if (topology.ipv6()) {
    EXPECT_TRUE(machineReaches(topology, TopologyAddresses::target6));
  }
}

TEST(Topology, TheMachinesOwnLinkLosesItsCarrierOrGoesDown) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  // Unplugged: the interface stays up, and so do its routes.
  ASSERT_TRUE(topology.unplugMachine(true)) << topology.error();
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        return machineSays(topology, "interface m0 4") == "exists=1 up=1 carrier=0 address=1\n";
      },
      5))
      << machineSays(topology, "interface m0 4");
  EXPECT_EQ(machineSays(topology, "route 4 203.0.113.1"), "interface=m0\n");
  ASSERT_TRUE(topology.unplugMachine(false)) << topology.error();
  EXPECT_TRUE(e2e::waitFor([&] { return machineSays(topology, "interface m0 4") == kLinkUp; }, 5))
      << machineSays(topology, "interface m0 4");
  EXPECT_TRUE(machineReaches(topology, TopologyAddresses::gateway4));

  // Taken down: the system drops the routes through it, so that the route
  // to the target and the default gateway are gone along with the link.
  ASSERT_TRUE(topology.setMachineLink(false)) << topology.error();
  EXPECT_EQ(machineSays(topology, "interface m0 4"), "exists=1 up=0 carrier=0 address=1\n");
  EXPECT_EQ(machineSays(topology, "gateway 4"), "address=- interface=- ping=- peer=0\n");
  EXPECT_EQ(machineSays(topology, "route 4 203.0.113.1"), "interface=-\n");
  if (topology.ipv6()) {
    EXPECT_EQ(machineSays(topology, "interface m0 6"), "exists=1 up=0 carrier=0 address=0\n");
    EXPECT_EQ(machineSays(topology, "gateway 6"), "address=- interface=- ping=- peer=0\n");
  }
  ASSERT_TRUE(topology.setMachineLink(true)) << topology.error();
  EXPECT_TRUE(
      e2e::waitFor([&] { return machineReaches(topology, TopologyAddresses::target4); }, 5));
}

TEST(Topology, NamesWaitInVainForASilentServerUntilTheLimit) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  // The hosts file still answers; the server is asked only for the rest.
  EXPECT_EQ(firstLine(machineSays(topology, "resolve 4 localhost 1", true)), "resolves=127.0.0.1");
  const std::string answer = machineSays(topology, "resolve 4 kelvo-target.test 1", true);
  EXPECT_EQ(firstLine(answer),
            "fails=no answer for kelvo-target.test from the name service within 1 s")
      << answer;
  const double seconds = std::atof(answer.substr(answer.find("seconds=") + 8).c_str());
  EXPECT_GE(seconds, 1.0) << answer;
  EXPECT_LT(seconds, 2.5) << answer;
}

TEST(Topology, PointToPointDefaultRoutesUseThePeerWhenThereIsOne) {
  KELVO_REQUIRE_NAMESPACES();
  // A dial-up link: a tun device with and without a peer address, the
  // default route onto it without a gateway.
  struct Case {
    const char* address;
    const char* gateway;
  } cases[] = {
      {"100.64.0.5 peer 100.64.0.1", "address=100.64.0.1 interface=ppp0 ping=100.64.0.1 peer=1\n"},
      {"100.64.0.5/32", "address=- interface=ppp0 ping=- peer=0\n"},
  };
  for (const Case& c : cases) {
    const std::string script =
        "set -e; ip tuntap add dev ppp0 mode tun; ip addr add " + std::string(c.address) +
        " dev ppp0; ip link set ppp0 up; ip route add default dev ppp0; " + probe("gateway 4");
    const std::string command = "unshare -n sh -c '" + script + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, c.gateway) << c.address;
  }
}

TEST(Topology, KelvoRunsInTheMachineAndSeesTheUpstreamCut) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Topology topology;
  ASSERT_TRUE(topology.ok()) << topology.error();
  e2e::Sandbox sandbox;
  e2e::RunOptions options;
  options.args = {"-config",
                  sandbox.writeConfig(std::string("ip=") + TopologyAddresses::target4 +
                                      "\nfbip=" + TopologyAddresses::fallback4 +
                                      "\ninterval=1\ndinterval=1\npint=0.5\npwait=1\n"),
                  "-nd"};
  options.inChild = [&topology] {
    if (!topology.enterMachine()) _exit(125);
  };
  const e2e::Process process = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor(
      [&] {
        return process.out().find("Sending ICMP request to 203.0.113.1...\n") != std::string::npos;
      },
      10))
      << process.out() << process.err();
  ASSERT_TRUE(topology.cutUpstream(true)) << topology.error();
  EXPECT_TRUE(e2e::waitFor(
      [&] {
        return e2e::readFile(sandbox.state("log")).find("IPv4: Connection down: ") !=
               std::string::npos;
      },
      15))
      << e2e::readFile(sandbox.state("log")) << process.out();
}

}  // namespace
