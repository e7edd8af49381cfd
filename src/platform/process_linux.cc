#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/process.h"

bool processCommandName(pid_t pid, std::string* name) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  return comm && std::getline(comm, *name);
}

void closeAllDescriptors() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 0U, ~0U, 0U) == 0) return;
#endif
  // Without close_range, every possible descriptor up to the limit.
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0) limit = 1024;
  for (long fd = 0; fd < limit; ++fd) close(static_cast<int>(fd));
}
