#include "control/resolve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "control/signals.h"
#include "platform/process.h"
#include "testing/scratch.h"

#ifdef __linux__
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

namespace {

// The outcome of one question, as a line: "yes ADDRESS" or "no ERROR",
// and how long it took.
struct Asked {
  std::string line;
  double seconds = 0;
};

Asked ask(const std::string& host, Family family, double limit) {
  std::string address;
  std::string error;
  const double before = steadySeconds();
  const bool found = resolveWithin(host, family, limit, &address, &error);
  Asked asked;
  asked.seconds = steadySeconds() - before;
  asked.line = found ? "yes " + address : "no " + error;
  return asked;
}

TEST(ResolveWithin, LocalNamesAndNumericAddressesResolve) {
  // Both come from the hosts file or need no resolver at all: nothing
  // leaves the machine.
  const Asked local = ask("localhost", Family::ipv4, 5);
  EXPECT_EQ(local.line, "yes 127.0.0.1");
  EXPECT_LT(local.seconds, 2);
  EXPECT_EQ(ask("192.0.2.7", Family::ipv4, 5).line, "yes 192.0.2.7");
  EXPECT_EQ(ask("2001:db8::7", Family::ipv6, 5).line, "yes 2001:db8::7");
}

#ifdef __linux__

// How the name server of the private network below behaves.
enum class Server { sayNoSuchName, neverAnswer };

// Answers every query on fd with "no such name" (NXDOMAIN), or reads
// nothing at all, until it is ended.
[[noreturn]] void serveNames(int fd, Server kind) {
  for (;;) {
    if (kind == Server::neverAnswer) {
      pause();
      continue;
    }
    unsigned char packet[512];
    struct sockaddr_storage from;
    socklen_t length = sizeof from;
    const ssize_t got =
        recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<struct sockaddr*>(&from), &length);
    if (got < 12) continue;
    packet[2] |= 0x80;  // a response
    packet[3] = 0x83;   // recursion available, no such name
    sendto(fd, packet, static_cast<size_t>(got), 0, reinterpret_cast<struct sockaddr*>(&from),
           length);
  }
}

// Why the private network could not be set up, or "".
std::string enterPrivateResolver(const std::string& dir, Server kind, pid_t* server) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "no namespaces";
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no private mounts";
  const std::string conf = dir + "/resolv.conf";
  scratch::writeText(conf, "nameserver 127.0.0.1\n");
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "cannot mount over /etc/resolv.conf";
  const int control = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq request {};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  request.ifr_flags = IFF_UP;
  if (control < 0 || ioctl(control, SIOCSIFFLAGS, &request) != 0) return "cannot bring lo up";
  close(control);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
    return "cannot listen on port 53";
  *server = fork();
  if (*server == 0) serveNames(fd, kind);
  close(fd);
  return *server > 0 ? "" : "cannot start the name server";
}

// Runs body in a child process inside a network and mount namespace of
// its own, where /etc/resolv.conf names a server on loopback that behaves
// as kind says; returns the line the body made, or "skip: why".
std::string withPrivateResolver(Server kind, const std::function<std::string()>& body) {
  scratch::Dir dir;
  int ends[2];
  if (pipe(ends) != 0) return "skip: no pipe";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    pid_t server = -1;
    const std::string refused = enterPrivateResolver(dir.path, kind, &server);
    const std::string line = refused.empty() ? body() : "skip: " + refused;
    if (server > 0) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
    if (write(ends[1], line.data(), line.size()) < 0) _exit(1);
    _exit(0);
  }
  close(ends[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return line;
}

// Skips where the private network cannot be had, except in CI (CI=true),
// where these tests must run.
#define KELVO_SKIP_UNLESS_PRIVATE(line)                                              \
  do {                                                                               \
    const char* ci = getenv("CI");                                                   \
    if ((line).compare(0, 5, "skip:") == 0 && !(ci && std::string(ci) == "true"))    \
      GTEST_SKIP() << "needs root and network namespaces for a private name server"; \
    ASSERT_NE((line).compare(0, 5, "skip:"), 0) << (line);                           \
  } while (0)

std::string timed(const Asked& asked) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", asked.seconds);
  return asked.line + " | " + seconds;
}

TEST(ResolveWithin, AnUnknownNameDoesNotResolve) {
  const std::string line = withPrivateResolver(Server::sayNoSuchName, [] {
    const Asked asked = ask("kelvo-absent.test", Family::ipv4, 5);
    return timed(asked) + (asked.seconds < 2 ? " | quick" : " | slow");
  });
  KELVO_SKIP_UNLESS_PRIVATE(line);
  EXPECT_EQ(line.substr(0, 37), "no kelvo-absent.test does not resolve") << line;
  EXPECT_EQ(line.substr(line.size() - 5), "quick") << line;
}

TEST(ResolveWithin, AServerThatNeverAnswersIsGivenUpAtTheLimit) {
  // The system's resolver would wait five seconds, twice.
  const std::string line = withPrivateResolver(Server::neverAnswer, [] {
    const Asked asked = ask("kelvo-absent.test", Family::ipv4, 1);
    return timed(asked) + (asked.seconds >= 1 && asked.seconds < 2.5 ? " | in time" : " | late");
  });
  KELVO_SKIP_UNLESS_PRIVATE(line);
  EXPECT_EQ(line.substr(0, line.find(" | ")),
            "no no answer for kelvo-absent.test from the name service within 1 s")
      << line;
  EXPECT_EQ(line.substr(line.size() - 7), "in time") << line;
}

TEST(ResolveWithin, AStopSignalEndsTheWaitWithNothingToTell) {
  const std::string line = withPrivateResolver(Server::neverAnswer, [] {
    installSignalHandlers();
    alarm(1);
    const Asked asked = ask("kelvo-absent.test", Family::ipv4, 20);
    return timed(asked) + " | signal " + std::to_string(pendingStopSignal()) +
           (asked.seconds < 3 ? " | quick" : " | slow");
  });
  KELVO_SKIP_UNLESS_PRIVATE(line);
  EXPECT_EQ(line.substr(0, 4), "no  ") << line;
  EXPECT_NE(line.find(" | signal " + std::to_string(SIGALRM) + " | quick"), std::string::npos)
      << line;
}

#endif

}  // namespace
