#include "platform/route.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace {

// The tables below are what Linux printed (a little-endian machine, like
// the ones the tests run on: /proc/net/route writes IPv4 addresses in the
// machine's own byte order). The first has two default routes of different
// metrics, nested prefixes, an unreachable route and a point-to-point
// interface with a peer; its first lines keep the kernel's padding. The
// last route's next hop is dead, which the kernel shows by leaving out the
// up flag.
const char kIpv4Table[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT     "
    "          \n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                   \n"
    "eth0\t00000000\tFE02A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth1\t0000080A\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "eth0\t0000140A\t0302A8C0\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "eth0\t001E140A\t0402A8C0\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "*\t0000630A\t00000000\t0201\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "ppp0\t01004064\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n"
    "ppp0\t000010AC\t00000000\t0001\t0\t0\t0\t0000F0FF\t0\t0\t0\n"
    "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth2\t0000A8C0\t0102A8C0\t0002\t0\t0\t0\t0000FFFF\t0\t0\t0\n";

// A machine on its local network only.
const char kIpv4NoDefault[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

// A dial-up line: the default route goes onto ppp0 without a gateway.
const char kIpv4PointToPoint[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
    "ppp0\t01004064\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";

// A link-local default gateway, as router advertisements give it, a route
// through a global gateway, an unreachable prefix, the kernel's own local
// and multicast routes, and the reject route it lists when nothing better
// matches.
const char kIpv6Table[] =
    "20010db8000500000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000003 00000000 00000001     eth0\n"
    "20010db8007700000000000000000000 30 00000000000000000000000000000000 00 "
    "20010db8000500000000000000000001 00000400 00000001 00000000 00000003     eth0\n"
    "20010db8dead00000000000000000000 30 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000400 00000001 00000000 00200200       lo\n"
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n"
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000003 00000000 80200001       lo\n"
    "ff000000000000000000000000000000 08 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// No default route: only the link's own prefix, and the reject route.
const char kIpv6NoDefault[] =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001       m0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

// A dial-up line for IPv6: link-local addresses at both ends, the default
// route onto the interface.
const char kIpv6PointToPoint[] =
    "fe800000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     ppp0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000001 00000001 00000000 00000001     ppp0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

std::vector<Route> parsed(int family, const std::string& text) {
  std::vector<Route> routes;
  std::string error;
  const bool ok = family == AF_INET6 ? parseLinuxIpv6Routes(text, &routes, &error)
                                     : parseLinuxIpv4Routes(text, &routes, &error);
  EXPECT_TRUE(ok) << error;
  return routes;
}

// "interface gateway" of the route the table takes to the address, or
// "none".
std::string routeOf(const std::vector<Route>& routes, int family, const char* address) {
  unsigned char bytes[16];
  if (inet_pton(family, address, bytes) != 1) return std::string("bad address ") + address;
  const Route* route = routeTo(routes, family, bytes);
  return route ? route->interface + " " + route->gateway : "none";
}

std::string defaultOf(const std::vector<Route>& routes, int family) {
  const Route* route = defaultRouteOf(routes, family);
  return route ? route->interface + " " + route->gateway : "none";
}

TEST(RouteTable, Ipv4LookupTakesTheLongestPrefixThenTheLowestMetric) {
  const std::vector<Route> routes = parsed(AF_INET, kIpv4Table);
  EXPECT_EQ(routes.size(), 9u);
  EXPECT_EQ(defaultOf(routes, AF_INET), "eth0 192.168.2.1");
  struct Case {
    const char* address;
    const char* route;
  } cases[] = {
      {"203.0.113.9", "eth0 192.168.2.1"},  // only the defaults match: metric 100
      {"10.20.30.40", "eth0 192.168.2.4"},  // the /24 inside the /16
      {"10.20.31.1", "eth0 192.168.2.3"},   // the /16 alone
      {"10.8.200.1", "eth1 "},              // on eth1's own link
      {"192.168.2.77", "eth0 "},            // on eth0's own link
      {"10.99.0.1", "none"},                // unreachable beats the default
      {"172.31.255.255", "ppp0 "},          // the /12 of the point-to-point link
      {"172.32.0.1", "eth0 192.168.2.1"},   // just outside it
      {"100.64.0.1", "ppp0 "},              // the peer's host route
      {"192.168.9.9", "eth0 192.168.2.1"},  // eth2's route would match, but is down
  };
  for (const Case& c : cases) EXPECT_EQ(routeOf(routes, AF_INET, c.address), c.route) << c.address;
}

TEST(RouteTable, Ipv6LookupAndLinkLocalGateway) {
  const std::vector<Route> routes = parsed(AF_INET6, kIpv6Table);
  EXPECT_EQ(defaultOf(routes, AF_INET6), "eth0 fe80::1");
  struct Case {
    const char* address;
    const char* route;
  } cases[] = {
      {"2001:db8:ff::1", "eth0 fe80::1"},
      {"2001:db8:77:1::5", "eth0 2001:db8:5::1"},
      {"2001:db8:5::99", "eth0 "},
      {"2001:db8:dead::1", "none"},
      {"::1", "lo "},
      {"fe80::2", "eth0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(routeOf(routes, AF_INET6, c.address), c.route) << c.address;
}

TEST(RouteTable, NoDefaultRouteAndPointToPointDefaults) {
  // The kernel's reject route matches everything, at the highest metric:
  // it is no default route.
  const std::vector<Route> none = parsed(AF_INET6, kIpv6NoDefault);
  EXPECT_EQ(defaultOf(none, AF_INET6), "none");
  EXPECT_EQ(routeOf(none, AF_INET6, "2001:db8:ff::1"), "none");
  const std::vector<Route> lan = parsed(AF_INET, kIpv4NoDefault);
  EXPECT_EQ(defaultOf(lan, AF_INET), "none");
  EXPECT_EQ(routeOf(lan, AF_INET, "203.0.113.9"), "none");
  // Point-to-point: a default route without a gateway address.
  EXPECT_EQ(defaultOf(parsed(AF_INET, kIpv4PointToPoint), AF_INET), "ppp0 ");
  EXPECT_EQ(defaultOf(parsed(AF_INET6, kIpv6PointToPoint), AF_INET6), "ppp0 ");
}

TEST(RouteTable, TextThatIsNoTableIsRefusedWithItsLine) {
  struct Case {
    int family;
    std::string text;
    const char* error;
  } cases[] = {
      {AF_INET, "", "unexpected text in /proc/net/route at line 1"},
      {AF_INET, "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "unexpected text in /proc/net/route at line 1"},
      {AF_INET, std::string(kIpv4PointToPoint) + "ppp0\t0000\n",
       "unexpected text in /proc/net/route at line 4"},
      {AF_INET, std::string(kIpv4PointToPoint) + "eth0\t0000000G\t0\t0001\t0\t0\t0\t0\t0\t0\t0\n",
       "unexpected text in /proc/net/route at line 4"},
      {AF_INET6, std::string(kIpv6NoDefault) + "fe80 40\n",
       "unexpected text in /proc/net/ipv6_route at line 3"},
      {AF_INET6,
       "00000000000000000000000000000000 81 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n",
       "unexpected text in /proc/net/ipv6_route at line 1"},
  };
  for (const Case& c : cases) {
    std::vector<Route> routes;
    std::string error;
    const bool ok = c.family == AF_INET6 ? parseLinuxIpv6Routes(c.text, &routes, &error)
                                         : parseLinuxIpv4Routes(c.text, &routes, &error);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(RouteTable, LinkLocalGatewaysArePingedOnTheirInterface) {
  struct Case {
    const char* address;
    const char* interface;
    const char* ping;
  } cases[] = {
      {"fe80::1", "eth0", "fe80::1%eth0"},    {"febf::1", "wlan0", "febf::1%wlan0"},
      {"fec0::1", "eth0", "fec0::1"},         {"2001:db8::1", "eth0", "2001:db8::1"},
      {"192.168.2.1", "eth0", "192.168.2.1"}, {"", "ppp0", ""},
  };
  for (const Case& c : cases) {
    Gateway gateway;
    gateway.address = c.address;
    gateway.interface = c.interface;
    EXPECT_EQ(gatewayPingAddress(gateway), c.ping);
  }
  // A BSD kernel may hand out a link-local address with its interface's
  // index in the second 16 bits.
  const unsigned char embedded[16] = {0xfe, 0x80, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(numericAddress(AF_INET6, embedded), "fe80::1");
}

// The loopback interface's name on this system, from getifaddrs.
std::string loopbackName() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string name;
  for (const struct ifaddrs* entry = list; entry && name.empty(); entry = entry->ifa_next)
    if (entry->ifa_flags & IFF_LOOPBACK) name = entry->ifa_name;
  freeifaddrs(list);
  return name;
}

TEST(RouteSystem, LoopbackIsUpWithCarrierAndAnAddress) {
  const std::string loopback = loopbackName();
  ASSERT_FALSE(loopback.empty());
  InterfaceState state;
  std::string error;
  ASSERT_TRUE(interfaceState(loopback, AF_INET, &state, &error)) << error;
  EXPECT_TRUE(state.exists);
  EXPECT_TRUE(state.up);
  EXPECT_TRUE(state.carrier);
  EXPECT_TRUE(state.hasAddress);
  ASSERT_TRUE(interfaceState("kelvo-absent0", AF_INET, &state, &error)) << error;
  EXPECT_FALSE(state.exists);
  EXPECT_FALSE(state.up);
  EXPECT_FALSE(state.hasAddress);
  // The machine's own addresses leave by the loopback interface, which
  // Linux does not list in /proc/net/route.
  std::string interface;
  ASSERT_TRUE(routeInterface(AF_INET, "127.0.0.1", &interface, &error)) << error;
  EXPECT_EQ(interface, loopback);
}

TEST(RouteSystem, AddressesMustBeNumericOfTheFamily) {
  std::string interface = "stale";
  std::string error;
  EXPECT_FALSE(routeInterface(AF_INET, "localhost", &interface, &error));
  EXPECT_EQ(error, "localhost is not a numeric IPv4 address");
  EXPECT_FALSE(routeInterface(AF_INET, "::1", &interface, &error));
  EXPECT_FALSE(routeInterface(AF_INET6, "127.0.0.1", &interface, &error));
  EXPECT_EQ(error, "127.0.0.1 is not a numeric IPv6 address");
  // A scoped address names its interface itself.
  ASSERT_TRUE(routeInterface(AF_INET6, "fe80::1%kelvo-absent0", &interface, &error)) << error;
  EXPECT_EQ(interface, "kelvo-absent0");
}

TEST(RouteSystem, TheDefaultGatewayNamesAnInterfaceThatExists) {
  for (int family : {AF_INET, AF_INET6}) {
    Gateway gateway;
    std::string error;
    // A system without IPv6 has no table to read.
    if (!defaultGateway(family, &gateway, &error)) {
      EXPECT_EQ(family, AF_INET6) << error;
      continue;
    }
    if (gateway.interface.empty()) {
      EXPECT_TRUE(gateway.address.empty());
      continue;
    }
    InterfaceState state;
    ASSERT_TRUE(interfaceState(gateway.interface, family, &state, &error)) << error;
    EXPECT_TRUE(state.exists) << gateway.interface;
  }
}

}  // namespace
