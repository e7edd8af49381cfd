#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace {

void closeRange(unsigned first, unsigned last) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0U) == 0) return;
#endif
  // Without close_range, every possible descriptor up to the limit.
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0) limit = 1024;
  for (long fd = first; fd < limit && static_cast<unsigned long>(fd) <= last; ++fd)
    close(static_cast<int>(fd));
}

double secondsOf(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool processInfo(pid_t pid, ProcessInfo* info) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  // The name is in parentheses and may itself hold them; the state letter
  // follows the last one.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
    return false;
  info->name = text.substr(open + 1, close - open - 1);
  info->zombie = text[close + 2] == 'Z';
  // The real user id leads the Uid line, as FreeBSD's ki_ruid holds it.
  // The owner of /proc/PID would be the effective one, or root for a
  // process that may not be dumped.
  std::ifstream status(dir + "/status");
  while (std::getline(status, text)) {
    if (text.compare(0, 4, "Uid:") != 0) continue;
    const char* digits = text.c_str() + 4;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(digits, &end, 10);
    if (end == digits) return false;
    info->uid = static_cast<uid_t>(uid);
    return true;
  }
  return false;
}

bool processCommandName(pid_t pid, std::string* name) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  return comm && std::getline(comm, *name);
}

void closeAllDescriptors(int keep) {
  if (keep < 0) {
    closeRange(0, ~0U);
    return;
  }
  if (keep > 0) closeRange(0, static_cast<unsigned>(keep) - 1);
  closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

// Linux's monotonic clock stops while the machine is suspended, as
// FreeBSD's does.
double steadySeconds() { return secondsOf(CLOCK_MONOTONIC); }

size_t longestArgument() {
  // No single argument may exceed 32 pages, whatever the total limit.
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  return std::min(static_cast<size_t>(32 * page), argumentSpace());
}

size_t argumentSpace() {
  // A quarter of the stack limit, and never more than 6 MiB (three
  // quarters of the kernel's own stack limit) however large that is.
  const size_t most = 6u << 20;
  const long limit = sysconf(_SC_ARG_MAX);
  return limit > 0 ? std::min(static_cast<size_t>(limit), most) : 131072;
}

std::string replyWaitOption(const std::string& seconds) {
  // iputils takes the wait in seconds.
  return " -W " + seconds;
}

long long firstPingSequence() {
  // iputils counts its requests from 1.
  return 1;
}

double suspendedSeconds() {
  // The boot-time clock counts a suspend, the monotonic one does not, and
  // neither steps with the wall clock.
  return secondsOf(CLOCK_BOOTTIME) - steadySeconds();
}
