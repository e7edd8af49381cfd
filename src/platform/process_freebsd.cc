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
  // The real user id, as on Linux; ki_uid would be the effective one.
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

// FreeBSD's monotonic clock, like its uptime clock (which CLOCK_BOOTTIME
// only names again), stops while the machine is suspended, as Linux's
// monotonic clock does.
double steadySeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Unlike Linux, FreeBSD limits no single argument on its own: only the
// arguments and the environment together (ARG_MAX) are.
size_t longestArgument() { return argumentSpace(); }

size_t argumentSpace() {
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
  // FreeBSD has no clock that counts a suspend without the wall clock's
  // steps: its uptime clock stops while the machine sleeps, and on waking
  // the kernel sets the wall clock again from the hardware clock, which
  // moves the time of boot forward by the time slept, just as setting the
  // wall clock moves it by the step. So a step forward by more than the
  // cycle's threshold during a pause is taken for a sleep here, where
  // Linux tells the two apart; a step back never is. The time of boot is
  // read as one number, where the wall clock minus the uptime clock would
  // also move with the moment between their two reads.
  struct timeval boot;
  size_t size = sizeof boot;
  int mib[2] = {CTL_KERN, KERN_BOOTTIME};
  if (sysctl(mib, 2, &boot, &size, nullptr, 0) != 0) return 0;
  return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_usec) / 1e6;
}
