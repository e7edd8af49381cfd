// The state directory ~/.kelvo as a whole: made on a first run, emptied
// and removed by -reset.
#ifndef KELVO_STORE_STATE_DIRECTORY_H
#define KELVO_STORE_STATE_DIRECTORY_H

#include <string>

#include "base/messages.h"
#include "config/settings.h"

// Uses the default paths of settings (the configuration is not read yet).
// When the directory exists it becomes the working directory and a missing
// tot6 is made; otherwise the directory and its first files are made. False
// with the refusal when one of those files cannot be written.
bool prepareStateDirectory(const Settings& settings, Failure* failure);

// Removes the directory's entries (reporting each failure) and the
// directory. False when the directory itself cannot be removed, and,
// touching nothing, when it is a symbolic link or another user's: its
// files would be someone else's.
bool resetStateDirectory(const std::string& homedir);

// False with a one-line refusal when one of the files the settings name
// (state files, history, logs, HTML copies, error logs, metrics) exists but
// is a FIFO, a device or a socket: opening it could wait forever.
bool refuseIrregularFiles(const Settings& settings, std::string* error);

#endif
