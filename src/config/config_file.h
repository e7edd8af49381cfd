// The configuration file: the start-up search and the line format.
#ifndef KELVO_CONFIG_CONFIG_FILE_H
#define KELVO_CONFIG_CONFIG_FILE_H

#include <string>

#include "base/files.h"
#include "config/settings.h"

// The system-wide configuration file, and the place searched when it is
// missing. The first is normally root's, so it alone is spared the
// ownership warning of checkFile. Its folder is the build's (KELVO_SYSCONFDIR).
extern const char kSystemConfigFile[];    // "/usr/local/etc/kelvo.conf" by default
extern const char kFallbackConfigFile[];  // "/etc/kelvo.conf"

// Tests a path, printing the ownership warning and the open failure on
// standard output each time it is called.
FileStatus checkFile(const std::string& path);

// Reads a configuration file into settings. Lines before an error have
// already been applied. On an error returns false with the whole message
// (every line with its end of line); the caller prints it on standard
// output and ends with status 1. A file that cannot be opened is not an
// error: nothing is read.
bool readConfigFile(const std::string& configFile, Settings& settings, Failure* failure);

// The start-up search of the two system paths. argc is the program's
// argument count. False with the message when nothing is found and there
// are no arguments, or when the file read has an error.
bool searchConfigFile(Settings& settings, int argc, Failure* failure);

#endif
