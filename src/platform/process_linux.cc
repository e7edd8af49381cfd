#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  struct stat owner;
  if (::stat(dir.c_str(), &owner) != 0) return false;
  info->uid = owner.st_uid;
  return true;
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

double steadySeconds() {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

size_t longestArgument() {
  // No single argument may exceed 32 pages, whatever the total limit.
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  long limit = sysconf(_SC_ARG_MAX);
  if (limit <= 0 || limit > 32 * page) limit = 32 * page;
  return static_cast<size_t>(limit);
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
  // The boot-time clock counts a suspend, the monotonic one does not.
  struct timespec awake;
  clock_gettime(CLOCK_MONOTONIC, &awake);
  return steadySeconds() -
         (static_cast<double>(awake.tv_sec) + static_cast<double>(awake.tv_nsec) / 1e9);
}
