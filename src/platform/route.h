// The routing table and the state of the network interfaces, read without
// a shell: the gateway of a family's default route, the interface that the
// route to an address leaves by, and whether that interface can carry
// anything. Linux's table comes from /proc/net, FreeBSD's from the routing
// sysctl (one source file per system); the interfaces come from getifaddrs
// on both. A family is the system's own AF_INET or AF_INET6.
//
// Every answer is a fresh read of the system's tables, which takes a
// fraction of a millisecond: nothing is kept between calls. The table is
// the one every address uses unless rules choose another: policy routing
// (Linux's ip rule, FreeBSD's other fibs) is not followed.
#ifndef KELVO_PLATFORM_ROUTE_H
#define KELVO_PLATFORM_ROUTE_H

#include <string>
#include <vector>

// One entry of a routing table.
struct Route {
  int family = 0;
  // The destination in network byte order (an IPv4 address in the first
  // four bytes) and the length of its prefix in bits.
  unsigned char destination[16] = {};
  int prefixLength = 0;
  // The next hop, numeric and without a scope; empty for a route straight
  // onto the interface's link (a point-to-point link included).
  std::string gateway;
  std::string interface;
  // Of two routes with the same prefix, the system takes the lower metric.
  unsigned long metric = 0;
  // A route that refuses or swallows what it matches (unreachable,
  // prohibit, blackhole): no interface carries that traffic.
  bool reject = false;
};

// The gateway of a family's default route.
struct Gateway {
  // Numeric and without a scope; empty when none is known: no default
  // route, or a point-to-point default route whose interface names no
  // peer.
  std::string address;
  // The default route's interface; empty when there is no default route.
  std::string interface;
  // The address is the peer of a point-to-point interface, not a gateway
  // the routing table names.
  bool fromPeer = false;
};

// What a ping of the gateway must be given: an IPv6 link-local address
// means something only on its own link, so it is scoped with the
// interface (fe80::1%eth0); any other address as it is.
std::string gatewayPingAddress(const Gateway& gateway);

// The state of a network interface.
struct InterfaceState {
  bool exists = false;
  bool up = false;          // administratively up
  bool carrier = false;     // its link is there and running
  bool hasAddress = false;  // it holds an address of the family asked about
};

// Reads the texts of Linux's /proc/net/route (IPv4) and
// /proc/net/ipv6_route. Kept apart from the reading of the files so that
// tables of any machine can be tested on any system. Routes that are
// neither up nor rejecting are left out (IPv6 prints its reject routes
// without the up flag), and so are IPv6 routes that hold only for some
// source addresses. The IPv4 file writes its addresses in the byte order
// of the machine that made it, and is read in this machine's. False with a
// text naming the line when the text is not such a table.
bool parseLinuxIpv4Routes(const std::string& text, std::vector<Route>* routes, std::string* error);
bool parseLinuxIpv6Routes(const std::string& text, std::vector<Route>* routes, std::string* error);

// The route of the family that the system would take to address (the
// family's bytes in network order): the longest matching prefix, then the
// lowest metric. Null when no route matches or the one that does rejects.
const Route* routeTo(const std::vector<Route>& routes, int family, const unsigned char* address);

// The family's default route, chosen the same way; null when there is
// none or it rejects.
const Route* defaultRouteOf(const std::vector<Route>& routes, int family);

// Reads the family's routing table from the system. One file per system.
bool readRoutes(int family, std::vector<Route>* routes, std::string* error);

// The family's default gateway: the routing table's, or for a
// point-to-point default route the peer address of its interface. True
// also when there is none (see Gateway); false with a text when the tables
// cannot be read.
bool defaultGateway(int family, Gateway* gateway, std::string* error);

// The interface that the route to a numeric address of the family leaves
// by; empty when no route leads there, as after the interface that had
// the route was taken down (the system drops its routes with it). The
// machine's own addresses leave by the loopback interface; an IPv6 address
// scoped with an interface (fe80::1%eth0) leaves by that interface. False with a text when
// the address is not a numeric one of the family or the table cannot be
// read.
bool routeInterface(int family, const std::string& address, std::string* interface,
                    std::string* error);

// The state of the named interface, with hasAddress for the family. True
// with exists false for an interface that is not there; false with a text
// when the interfaces cannot be listed.
bool interfaceState(const std::string& name, int family, InterfaceState* state, std::string* error);

// The text of a numeric address of the family given by its bytes in
// network order. An IPv6 link-local address is written without the
// interface index that BSD kernels may have embedded in its second 16
// bits, which are zero in every address of that kind; empty when the
// bytes are no address.
std::string numericAddress(int family, const unsigned char* bytes);

// The address bytes of an AF_INET or AF_INET6 socket address (for any
// other, where an AF_INET one keeps them).
struct sockaddr;
const unsigned char* sockaddrBytes(const struct sockaddr& address);

// The prefix length of a mask of length bytes: its leading one bits.
int maskPrefixLength(const unsigned char* mask, int length);

// The parts of interfaceState that each system's file gives: whether an
// entry of getifaddrs is the one for the interface's link layer, and
// whether that entry says the link is running.
struct ifaddrs;
bool isLinkEntry(const ifaddrs& entry);
bool linkRunning(const ifaddrs& entry);

#endif
