// Giving a file a new name only where no file has it yet, as one step: the
// way a file that must never be seen half made (the pid file, locked and
// naming its holder) is put in place. Linux renames without replacing;
// FreeBSD, which cannot, makes a second link and removes the first.
#ifndef KELVO_PLATFORM_RENAME_H
#define KELVO_PLATFORM_RENAME_H

#include <string>

// Gives the file at from the name to, unless something is at to already
// (EEXIST); from is gone afterwards. The open descriptors of the file keep
// it, and where the system can rename, they go by the new name too. False
// with errno, from left in place; EPERM, EOPNOTSUPP or ENOSYS when the
// file system can do neither.
bool renameWithoutReplacing(const std::string& from, const std::string& to);

#endif
