#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/route.h"

namespace {

bool dumpFailed(std::string* error) {
  *error = std::string("cannot read the routing table: ") + std::strerror(errno);
  return false;
}

// The space a socket address takes in a routing message: its length
// rounded up to a long, and a long for an empty one.
size_t sockaddrSpace(unsigned char length) {
  if (length == 0) return sizeof(long);
  return 1 + ((static_cast<size_t>(length) - 1) | (sizeof(long) - 1));
}

// One routing message as a route; false for one that is not a usable
// route of the family.
bool routeOfMessage(const char* message, size_t size, int family, Route* route) {
  struct rt_msghdr header;
  if (size < sizeof header) return false;
  std::memcpy(&header, message, sizeof header);
  if (header.rtm_version != RTM_VERSION || !(header.rtm_flags & RTF_UP)) return false;
  // The addresses follow the header in the order of their bits; each is
  // copied into zeroed storage, since a mask may be cut short after its
  // last byte that is not zero.
  struct sockaddr_storage addresses[RTAX_MAX];
  bool present[RTAX_MAX] = {};
  size_t at = sizeof header;
  for (int index = 0; index < RTAX_MAX; ++index) {
    if (!(header.rtm_addrs & (1 << index))) continue;
    if (at >= size) return false;
    const unsigned char length = static_cast<unsigned char>(message[at]);
    const size_t space = sockaddrSpace(length);
    if (at + space > size) return false;
    std::memset(&addresses[index], 0, sizeof addresses[index]);
    std::memcpy(&addresses[index], message + at,
                length < sizeof addresses[index] ? length : sizeof addresses[index]);
    present[index] = true;
    at += space;
  }
  if (!present[RTAX_DST]) return false;
  const struct sockaddr& destination =
      reinterpret_cast<const struct sockaddr&>(addresses[RTAX_DST]);
  if (destination.sa_family != family) return false;
  const int length = family == AF_INET6 ? 16 : 4;
  route->family = family;
  std::memcpy(route->destination, sockaddrBytes(destination), static_cast<size_t>(length));
  // The mask is read where an address of the family keeps its bytes,
  // whatever family the mask itself says it is.
  if (present[RTAX_NETMASK] && !(header.rtm_flags & RTF_HOST)) {
    struct sockaddr_storage mask = addresses[RTAX_NETMASK];
    reinterpret_cast<struct sockaddr&>(mask).sa_family = static_cast<sa_family_t>(family);
    route->prefixLength =
        maskPrefixLength(sockaddrBytes(reinterpret_cast<const struct sockaddr&>(mask)), length);
  } else {
    route->prefixLength = 8 * length;
  }
  // A direct route names the link (AF_LINK) as its gateway.
  if ((header.rtm_flags & RTF_GATEWAY) && present[RTAX_GATEWAY]) {
    const struct sockaddr& gateway =
        reinterpret_cast<const struct sockaddr&>(addresses[RTAX_GATEWAY]);
    if (gateway.sa_family == family)
      route->gateway = numericAddress(family, sockaddrBytes(gateway));
  }
  char name[IF_NAMESIZE] = {0};
  if (if_indextoname(header.rtm_index, name)) route->interface = name;
  route->reject = (header.rtm_flags & (RTF_REJECT | RTF_BLACKHOLE)) != 0;
  return true;
}

}  // namespace

bool readRoutes(int family, std::vector<Route>* routes, std::string* error) {
  routes->clear();
  int mib[6] = {CTL_NET, PF_ROUTE, 0, family, NET_RT_DUMP, 0};
  std::vector<char> buffer;
  size_t size = 0;
  // The table may grow between the question of its size and its reading.
  for (int attempt = 0;; ++attempt) {
    if (sysctl(mib, 6, nullptr, &size, nullptr, 0) != 0) return dumpFailed(error);
    size += size / 4 + 512;
    buffer.resize(size);
    if (sysctl(mib, 6, buffer.data(), &size, nullptr, 0) == 0) break;
    if (errno != ENOMEM || attempt == 3) return dumpFailed(error);
  }
  for (size_t offset = 0; offset + sizeof(unsigned short) <= size;) {
    unsigned short length = 0;
    std::memcpy(&length, buffer.data() + offset, sizeof length);
    if (length == 0 || offset + length > size) break;
    Route route;
    if (routeOfMessage(buffer.data() + offset, length, family, &route)) routes->push_back(route);
    offset += length;
  }
  return true;
}

bool isLinkEntry(const ifaddrs& entry) {
  return entry.ifa_addr && entry.ifa_addr->sa_family == AF_LINK;
}

bool linkRunning(const ifaddrs& entry) {
  // IFF_RUNNING says only that the driver is ready; whether the cable or
  // the radio link is there is the link state, which drivers that cannot
  // tell leave unknown.
  if (!(entry.ifa_flags & IFF_RUNNING)) return false;
  const struct if_data* data = static_cast<const struct if_data*>(entry.ifa_data);
  return !data || data->ifi_link_state != LINK_STATE_DOWN;
}
