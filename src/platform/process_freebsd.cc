#include <sys/param.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

bool processCommandName(pid_t pid, std::string* name) {
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info;
  size_t size = sizeof info;
  if (sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return false;
  *name = info.ki_comm;
  return true;
}

void closeAllDescriptors() { closefrom(0); }
