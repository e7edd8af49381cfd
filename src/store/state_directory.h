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
// directory. False when the directory itself cannot be removed.
bool resetStateDirectory(const std::string& homedir);

#endif
