#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/rename.h"

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  // A file system without the flag refuses it with EINVAL; a link then
  // decides as well, though /proc shows the descriptor under the old name.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}
