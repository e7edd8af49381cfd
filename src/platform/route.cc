#include "platform/route.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// The flags of Linux's route files. They are written out here rather than
// taken from a system header: the texts are read on any system, and
// FreeBSD's RTF_REJECT has another value.
const unsigned long kLinuxRouteUp = 0x0001;
const unsigned long kLinuxRouteGateway = 0x0002;
const unsigned long kLinuxRouteReject = 0x0200;

// Reads exactly digits hexadecimal digits (at most eight), and nothing
// else: no sign, blank or 0x.
bool parseHex(const std::string& text, size_t digits, unsigned long* value) {
  if (text.size() != digits) return false;
  *value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<unsigned long>(digit);
  }
  return true;
}

bool parseDecimal(const std::string& text, unsigned long* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoul(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Reads eight hexadecimal digits as the 4 bytes of an IPv4 address. Linux
// prints each address as the number its bytes make in the machine's own
// order, so the number's bytes in memory are the address's in network
// order.
bool parseIpv4Hex(const std::string& text, unsigned char* bytes) {
  unsigned long value = 0;
  if (!parseHex(text, 8, &value)) return false;
  const uint32_t word = static_cast<uint32_t>(value);
  std::memcpy(bytes, &word, 4);
  return true;
}

// Reads 32 hexadecimal digits as the 16 bytes of an IPv6 address.
bool parseIpv6Hex(const std::string& text, unsigned char* bytes) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned long byte = 0;
    if (!parseHex(text.substr(2 * i, 2), 2, &byte)) return false;
    bytes[i] = static_cast<unsigned char>(byte);
  }
  return true;
}

bool prefixMatches(const Route& route, const unsigned char* address) {
  const int whole = route.prefixLength / 8;
  if (std::memcmp(route.destination, address, static_cast<size_t>(whole)) != 0) return false;
  const int rest = route.prefixLength % 8;
  if (rest == 0) return true;
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (route.destination[whole] & mask) == (address[whole] & mask);
}

// Of two routes that both match, whether candidate is the one the system
// takes.
bool betterRoute(const Route& candidate, const Route* best) {
  if (!best) return true;
  if (candidate.prefixLength != best->prefixLength)
    return candidate.prefixLength > best->prefixLength;
  return candidate.metric < best->metric;
}

// The system's list of interface addresses, freed with the record.
struct InterfaceList {
  struct ifaddrs* first = nullptr;
  InterfaceList() = default;
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  ~InterfaceList() {
    if (first) freeifaddrs(first);
  }
};

bool listInterfaces(InterfaceList* list, std::string* error) {
  if (getifaddrs(&list->first) == 0) return true;
  *error = std::string("cannot list the network interfaces: ") + std::strerror(errno);
  return false;
}

bool isLinkLocal6(const unsigned char* bytes) {
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

// A route that is up, or one that rejects: IPv6 prints those without the
// up flag, and they still decide what they match.
bool usableRoute(unsigned long flags) { return (flags & (kLinuxRouteUp | kLinuxRouteReject)) != 0; }

std::string lineError(const char* file, int line) {
  return std::string("unexpected text in ") + file + " at line " + std::to_string(line);
}

// The peer address of a point-to-point interface, when it has one of the
// family that is not its own address.
bool peerAddress(const std::string& interface, int family, std::string* peer, std::string* error) {
  InterfaceList list;
  if (!listInterfaces(&list, error)) return false;
  peer->clear();
  for (const struct ifaddrs* entry = list.first; entry && peer->empty(); entry = entry->ifa_next) {
    if (interface != entry->ifa_name || !(entry->ifa_flags & IFF_POINTOPOINT)) continue;
    const struct sockaddr* own = entry->ifa_addr;
    const struct sockaddr* other = entry->ifa_dstaddr;
    if (!own || !other || own->sa_family != family || other->sa_family != family) continue;
    *peer = numericAddress(family, sockaddrBytes(*other));
    const std::string ownText = numericAddress(family, sockaddrBytes(*own));
    // Without a peer of its own, an interface's other end reads as its
    // own address.
    if (*peer == ownText) peer->clear();
  }
  return true;
}

// The loopback interface when address is the machine's own: one of the
// loopback range or an address of one of its interfaces. Linux keeps these
// in a table of their own that /proc/net/route does not show.
bool localInterface(int family, const unsigned char* address, std::string* interface,
                    std::string* error) {
  InterfaceList list;
  if (!listInterfaces(&list, error)) return false;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const size_t length = family == AF_INET6 ? 16 : 4;
  bool own = family == AF_INET6 ? std::memcmp(address, kLoopback6, 16) == 0 : address[0] == 127;
  std::string loopback;
  for (const struct ifaddrs* entry = list.first; entry; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_LOOPBACK) && loopback.empty()) loopback = entry->ifa_name;
    if (entry->ifa_addr && entry->ifa_addr->sa_family == family &&
        std::memcmp(sockaddrBytes(*entry->ifa_addr), address, length) == 0)
      own = true;
  }
  if (own) *interface = loopback;
  return true;
}

}  // namespace

std::string numericAddress(int family, const unsigned char* bytes) {
  unsigned char copy[16] = {0};
  std::memcpy(copy, bytes, family == AF_INET6 ? 16 : 4);
  if (family == AF_INET6 && isLinkLocal6(copy)) copy[2] = copy[3] = 0;
  char text[INET6_ADDRSTRLEN] = {0};
  if (!inet_ntop(family, copy, text, sizeof text)) return "";
  return text;
}

const unsigned char* sockaddrBytes(const struct sockaddr& address) {
  if (address.sa_family == AF_INET6)
    return reinterpret_cast<const struct sockaddr_in6&>(address).sin6_addr.s6_addr;
  return reinterpret_cast<const unsigned char*>(
      &reinterpret_cast<const struct sockaddr_in&>(address).sin_addr);
}

int maskPrefixLength(const unsigned char* mask, int length) {
  int ones = 0;
  for (int i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if (((mask[i] >> bit) & 1) == 0) return ones;
      ++ones;
    }
  }
  return ones;
}

std::string gatewayPingAddress(const Gateway& gateway) {
  unsigned char bytes[16];
  if (!gateway.interface.empty() && inet_pton(AF_INET6, gateway.address.c_str(), bytes) == 1 &&
      isLinkLocal6(bytes))
    return gateway.address + "%" + gateway.interface;
  return gateway.address;
}

bool parseLinuxIpv4Routes(const std::string& text, std::vector<Route>* routes, std::string* error) {
  static const char kFile[] = "/proc/net/route";
  routes->clear();
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line.compare(0, 5, "Iface") != 0) {
    *error = lineError(kFile, 1);
    return false;
  }
  for (int number = 2; std::getline(lines, line); ++number) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> interface)) continue;
    Route route;
    route.family = AF_INET;
    route.interface = interface;
    unsigned char gatewayBytes[4], maskBytes[4];
    unsigned long flagValue = 0;
    if (!(fields >> destination >> gateway >> flags >> refCount >> use >> metric >> mask) ||
        !parseIpv4Hex(destination, route.destination) || !parseIpv4Hex(gateway, gatewayBytes) ||
        !parseHex(flags, 4, &flagValue) || !parseIpv4Hex(mask, maskBytes) ||
        !parseDecimal(metric, &route.metric)) {
      *error = lineError(kFile, number);
      return false;
    }
    if (!usableRoute(flagValue)) continue;
    route.prefixLength = maskPrefixLength(maskBytes, 4);
    if (flagValue & kLinuxRouteGateway) route.gateway = numericAddress(AF_INET, gatewayBytes);
    route.reject = (flagValue & kLinuxRouteReject) != 0;
    routes->push_back(route);
  }
  return true;
}

bool parseLinuxIpv6Routes(const std::string& text, std::vector<Route>* routes, std::string* error) {
  static const char kFile[] = "/proc/net/ipv6_route";
  routes->clear();
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream fields(line);
    std::string destination, destinationLength, source, sourceLength, nextHop, metric, refCount,
        use, flags, interface;
    if (!(fields >> destination)) continue;
    Route route;
    route.family = AF_INET6;
    unsigned long prefix = 0, sourcePrefix = 0, flagValue = 0;
    unsigned char sourceBytes[16], nextHopBytes[16];
    if (!(fields >> destinationLength >> source >> sourceLength >> nextHop >> metric >> refCount >>
          use >> flags >> interface) ||
        !parseIpv6Hex(destination, route.destination) || !parseHex(destinationLength, 2, &prefix) ||
        prefix > 128 || !parseIpv6Hex(source, sourceBytes) ||
        !parseHex(sourceLength, 2, &sourcePrefix) || !parseIpv6Hex(nextHop, nextHopBytes) ||
        !parseHex(metric, 8, &route.metric) || !parseHex(flags, 8, &flagValue)) {
      *error = lineError(kFile, number);
      return false;
    }
    // A route that holds only for some source addresses is not the one
    // every probe takes.
    if (!usableRoute(flagValue) || sourcePrefix != 0) continue;
    route.prefixLength = static_cast<int>(prefix);
    route.interface = interface;
    if (flagValue & kLinuxRouteGateway) route.gateway = numericAddress(AF_INET6, nextHopBytes);
    route.reject = (flagValue & kLinuxRouteReject) != 0;
    routes->push_back(route);
  }
  return true;
}

const Route* routeTo(const std::vector<Route>& routes, int family, const unsigned char* address) {
  const Route* best = nullptr;
  for (const Route& route : routes)
    if (route.family == family && prefixMatches(route, address) && betterRoute(route, best))
      best = &route;
  return best && !best->reject ? best : nullptr;
}

const Route* defaultRouteOf(const std::vector<Route>& routes, int family) {
  const unsigned char any[16] = {0};
  const Route* best = routeTo(routes, family, any);
  return best && best->prefixLength == 0 ? best : nullptr;
}

bool defaultGateway(int family, Gateway* gateway, std::string* error) {
  *gateway = Gateway();
  std::vector<Route> routes;
  if (!readRoutes(family, &routes, error)) return false;
  const Route* route = defaultRouteOf(routes, family);
  if (!route) return true;
  gateway->interface = route->interface;
  if (!route->gateway.empty()) {
    gateway->address = route->gateway;
    return true;
  }
  if (!peerAddress(route->interface, family, &gateway->address, error)) return false;
  gateway->fromPeer = !gateway->address.empty();
  return true;
}

bool routeInterface(int family, const std::string& address, std::string* interface,
                    std::string* error) {
  interface->clear();
  std::string numeric = address;
  const size_t scope = address.find('%');
  if (family == AF_INET6 && scope != std::string::npos) numeric = address.substr(0, scope);
  unsigned char bytes[16];
  if (inet_pton(family, numeric.c_str(), bytes) != 1) {
    *error = address + " is not a numeric IPv" + (family == AF_INET6 ? "6" : "4") + " address";
    return false;
  }
  if (numeric.size() != address.size()) {
    *interface = address.substr(scope + 1);
    return true;
  }
  if (!localInterface(family, bytes, interface, error)) return false;
  if (!interface->empty()) return true;
  std::vector<Route> routes;
  if (!readRoutes(family, &routes, error)) return false;
  if (const Route* route = routeTo(routes, family, bytes)) *interface = route->interface;
  return true;
}

bool interfaceState(const std::string& name, int family, InterfaceState* state,
                    std::string* error) {
  *state = InterfaceState();
  InterfaceList list;
  if (!listInterfaces(&list, error)) return false;
  for (const struct ifaddrs* entry = list.first; entry; entry = entry->ifa_next) {
    if (name != entry->ifa_name) continue;
    state->exists = true;
    if (entry->ifa_flags & IFF_UP) state->up = true;
    if (isLinkEntry(*entry)) state->carrier = linkRunning(*entry);
    if (entry->ifa_addr && entry->ifa_addr->sa_family == family) state->hasAddress = true;
  }
  return true;
}
