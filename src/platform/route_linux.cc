#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/route.h"

namespace {

bool readWholeFile(const char* path, std::string* text, std::string* error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char block[8192];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string("cannot read ") + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(block, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

}  // namespace

bool readRoutes(int family, std::vector<Route>* routes, std::string* error) {
  // Both files follow the network namespace of the process that reads
  // them, as getifaddrs does.
  const bool six = family == AF_INET6;
  std::string text;
  if (!readWholeFile(six ? "/proc/net/ipv6_route" : "/proc/net/route", &text, error)) return false;
  return six ? parseLinuxIpv6Routes(text, routes, error)
             : parseLinuxIpv4Routes(text, routes, error);
}

bool isLinkEntry(const ifaddrs& entry) {
  return entry.ifa_addr && entry.ifa_addr->sa_family == AF_PACKET;
}

bool linkRunning(const ifaddrs& entry) {
  // The kernel sets IFF_RUNNING while the operational state is up (or
  // unknown, for links such as ppp that do not tell): the carrier is
  // there and the link is not dormant. It is what /sys/class/net/IF/carrier
  // and operstate tell, read through netlink, which answers for the
  // caller's own network namespace even where /sys was mounted for
  // another.
  return (entry.ifa_flags & IFF_RUNNING) != 0;
}
