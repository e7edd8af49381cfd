/*
 * Claims the new name with link, which fails if it exists, then drops the old one.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/rename.h"

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}
