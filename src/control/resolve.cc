#include "control/resolve.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "control/signals.h"
#include "platform/process.h"

namespace {

// What the child reports: '+' and the address, or '-' and why not.
std::string lookUp(const std::string& host, Family family) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = socketFamilyOf(family);
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    const std::string why = result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result);
    return "-" + host + " does not resolve: " + why;
  }
  char text[NI_MAXHOST] = {0};
  const int named =
      getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(found);
  if (named != 0) return "-" + host + " does not resolve: " + gai_strerror(named);
  return std::string("+") + text;
}

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// How the wait for the child's answer ended; broken when the pipe could
// not be waited on or read.
enum class WaitEnd { answered, late, stopped, broken };

// Reads what the child writes until its end, the deadline (on the steady
// clock) or a stop signal. Every signal is blocked between the checks and
// let through only while pselect waits, so that none can arrive unseen
// just before the wait.
WaitEnd readAnswer(int fd, double deadline, std::string* text) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  WaitEnd end = WaitEnd::answered;
  for (;;) {
    if (pendingStopSignal() != 0) {
      end = WaitEnd::stopped;
      break;
    }
    const double left = deadline - steadySeconds();
    if (left <= 0) {
      end = WaitEnd::late;
      break;
    }
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(left);
    timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    const int ready = pselect(fd + 1, &readable, nullptr, nullptr, &timeout, &old);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    char buffer[512];
    const ssize_t got = ready < 0 ? -1 : read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) end = WaitEnd::broken;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return end;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

PendingLookup startLookup(const std::string& host, Family family, double seconds) {
  PendingLookup lookup;
  lookup.host = host;
  lookup.seconds = seconds;
  lookup.deadline = steadySeconds() + seconds;
  int ends[2];
  if (pipe(ends) != 0) return lookup;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return lookup;
  }
  if (child == 0) {
    close(ends[0]);
    writeAll(ends[1], lookUp(host, family));
    _exit(0);
  }
  close(ends[1]);
  lookup.child = child;
  lookup.fd = ends[0];
  return lookup;
}

bool finishLookup(PendingLookup& lookup, std::string* address, std::string* error) {
  address->clear();
  error->clear();
  if (lookup.child < 0) return false;
  std::string answer;
  const WaitEnd end = readAnswer(lookup.fd, lookup.deadline, &answer);
  close(lookup.fd);
  // A resolver that is still waiting is of no use any more; a killed child
  // ends at once, so the wait for it is short.
  if (end != WaitEnd::answered) kill(lookup.child, SIGKILL);
  int status = 0;
  while (waitpid(lookup.child, &status, 0) < 0 && errno == EINTR) {
  }
  lookup.child = -1;
  lookup.fd = -1;
  const std::string& host = lookup.host;
  if (end == WaitEnd::stopped || end == WaitEnd::broken) return false;
  if (end == WaitEnd::late) {
    *error = "no answer for " + host + " from the name service within " +
             secondsText(lookup.seconds) + " s";
    return false;
  }
  if (answer.size() > 1 && answer[0] == '+') {
    *address = answer.substr(1);
    return true;
  }
  *error = answer.size() > 1 ? answer.substr(1)
                             : host +
                                   " does not resolve: the resolver ended "
                                   "without an answer";
  return false;
}

bool resolveWithin(const std::string& host, Family family, double seconds, std::string* address,
                   std::string* error) {
  PendingLookup lookup = startLookup(host, family, seconds);
  return finishLookup(lookup, address, error);
}
