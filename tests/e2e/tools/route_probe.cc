// Prints what kelvo's platform layer and bounded resolver tell about the
// network the program runs in, so that end-to-end tests can ask from
// inside a namespace of their own:
//
//   kelvo_route_probe gateway 4|6           address=A interface=I ping=P peer=0|1
//   kelvo_route_probe route 4|6 ADDRESS     interface=I
//   kelvo_route_probe interface NAME 4|6    exists=0|1 up=0|1 carrier=0|1 address=0|1
//   kelvo_route_probe resolve 4|6 NAME S    resolves=A or fails=ERROR, then seconds=S
//
// An empty value prints as "-". Exit status 0, 1 when the system could not
// be read (the text on standard error), 2 for a wrong command line.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "control/resolve.h"
#include "platform/process.h"
#include "platform/route.h"

namespace {

std::string shown(const std::string& value) { return value.empty() ? "-" : value; }

int failed(const std::string& error) {
  std::fprintf(stderr, "kelvo_route_probe: %s\n", error.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: kelvo_route_probe gateway 4|6 | route 4|6 ADDRESS | "
               "interface NAME 4|6 | resolve 4|6 NAME SECONDS\n");
  return 2;
}

int familyOf(const std::string& digit) {
  return digit == "4" ? AF_INET : digit == "6" ? AF_INET6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  std::string error;
  if (what == "gateway" && argc == 3 && familyOf(argv[2])) {
    Gateway gateway;
    if (!defaultGateway(familyOf(argv[2]), &gateway, &error)) return failed(error);
    std::printf("address=%s interface=%s ping=%s peer=%d\n", shown(gateway.address).c_str(),
                shown(gateway.interface).c_str(), shown(gatewayPingAddress(gateway)).c_str(),
                gateway.fromPeer ? 1 : 0);
    return 0;
  }
  if (what == "route" && argc == 4 && familyOf(argv[2])) {
    std::string interface;
    if (!routeInterface(familyOf(argv[2]), argv[3], &interface, &error)) return failed(error);
    std::printf("interface=%s\n", shown(interface).c_str());
    return 0;
  }
  if (what == "interface" && argc == 4 && familyOf(argv[3])) {
    InterfaceState state;
    if (!interfaceState(argv[2], familyOf(argv[3]), &state, &error)) return failed(error);
    std::printf("exists=%d up=%d carrier=%d address=%d\n", state.exists, state.up, state.carrier,
                state.hasAddress);
    return 0;
  }
  if (what == "resolve" && argc == 5 && familyOf(argv[2])) {
    const Family family = familyOf(argv[2]) == AF_INET6 ? Family::ipv6 : Family::ipv4;
    std::string address;
    const double before = steadySeconds();
    const bool found = resolveWithin(argv[3], family, std::atof(argv[4]), &address, &error);
    const double seconds = steadySeconds() - before;
    if (found)
      std::printf("resolves=%s\n", address.c_str());
    else
      std::printf("fails=%s\n", shown(error).c_str());
    std::printf("seconds=%.1f\n", seconds);
    return 0;
  }
  return usage();
}
