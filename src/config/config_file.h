// The configuration file: the start-up search and the line format.
#ifndef KELVO_CONFIG_CONFIG_FILE_H
#define KELVO_CONFIG_CONFIG_FILE_H

#include <string>

#include "config/settings.h"

// Reads a configuration file into settings. Lines before an error have
// already been applied. On an error returns false with the whole message
// (every line with its end of line) in *error; the caller prints it on
// standard output and ends with status 1. A file that cannot be opened is
// not an error: nothing is read.
bool readConfigFile(const std::string& configFile, Settings& settings, std::string* error);

// The start-up search of the two system paths. argc is the program's
// argument count. False with the message when nothing is found and there
// are no arguments, or when the file read has an error.
bool searchConfigFile(Settings& settings, int argc, std::string* error);

#endif
