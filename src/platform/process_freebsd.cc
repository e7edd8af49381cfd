#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/process.h"

bool processInfo(pid_t pid, ProcessInfo* info) {
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc proc;
  size_t size = sizeof proc;
  if (sysctl(mib, 4, &proc, &size, nullptr, 0) != 0 || size == 0) return false;
  info->name = proc.ki_comm;
  info->uid = proc.ki_ruid;
  info->zombie = proc.ki_stat == SZOMB;
  return true;
}

bool processCommandName(pid_t pid, std::string* name) {
  ProcessInfo info;
  if (!processInfo(pid, &info)) return false;
  *name = info.name;
  return true;
}

void closeAllDescriptors(int keep) {
  for (int fd = 0; fd < keep; ++fd) close(fd);
  closefrom(keep < 0 ? 0 : keep + 1);
}

double steadySeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

size_t longestArgument() {
  // Only the total of the arguments and the environment is limited.
  const long limit = sysconf(_SC_ARG_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 262144;
}

std::string replyWaitOption(const std::string& seconds) {
  // FreeBSD's ping takes the wait in milliseconds.
  return " -W " + std::to_string(std::stol(seconds) * 1000);
}

long long firstPingSequence() {
  // FreeBSD's ping and ping6 count their requests from 0.
  return 0;
}

double suspendedSeconds() {
  // The uptime clock stops while the machine is suspended; the wall clock
  // goes on (a step of it looks the same, which is why only a large gap
  // counts).
  struct timespec awake;
  struct timespec wall;
  clock_gettime(CLOCK_UPTIME, &awake);
  clock_gettime(CLOCK_REALTIME, &wall);
  return (static_cast<double>(wall.tv_sec) - static_cast<double>(awake.tv_sec)) +
         (static_cast<double>(wall.tv_nsec) - static_cast<double>(awake.tv_nsec)) / 1e9;
}
