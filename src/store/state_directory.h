// The state directory ~/.kelvo as a whole: made on a first run, emptied
// and removed by -reset.
#ifndef KELVO_STORE_STATE_DIRECTORY_H
#define KELVO_STORE_STATE_DIRECTORY_H

#include <string>
#include <vector>

#include "base/messages.h"

// Called before the configuration is read, so with the default paths.
// When the directory exists it becomes the working directory and a missing
// tot6 is made; otherwise the directory and its first files (the log, tot,
// the status file, tot6) are made. False with the refusal when one of
// those files cannot be written.
bool prepareStateDirectory(const std::string& stateDir, const std::string& logFile,
                           const std::string& totFile, const std::string& statFile,
                           const std::string& tot6File, Failure* failure);

// Whether -reset may empty the directory: false with the one-line refusal
// when it is a symbolic link or another user's, whose files would be
// someone else's. A directory that is not there may be reset.
bool mayReset(const std::string& stateDir, Failure* failure);

// Removes the directory's entries and the directory; an entry that cannot
// be removed is noted (its call and reason) and the rest go on. True when
// the directory is gone, or stays only for the entries whose names begin
// with a dot. False when the directory itself cannot be removed, and,
// touching nothing, when mayReset refuses it.
bool resetStateDirectory(const std::string& stateDir, std::vector<Failure>* notes,
                         Failure* failure);

// False with a one-line refusal ("kelvo: PATH is not a regular file") when
// one of the paths exists but is no regular file (a symbolic link counts as
// what it leads to): opening it could wait forever, and what is written to
// it would be lost without a word.
bool refuseNonFiles(const std::vector<std::string>& paths, Failure* failure);

// The same for a FIFO, a device or a socket only: where a directory has a
// refusal of its own later on, with its hint.
bool refuseSpecialFiles(const std::vector<std::string>& paths, Failure* failure);

#endif
