// The configuration file: the start-up search, the line format, and the
// file check that other modules use to ask whether a file can be read.
#ifndef KELVO_CONFIG_CONFIG_FILE_H
#define KELVO_CONFIG_CONFIG_FILE_H

#include <string>

#include "config/settings.h"

// NE: cannot be examined; ENP: exists, cannot be opened for reading;
// EX: exists and readable.
enum class FileStatus { NE, ENP, EX };

// Tests a path, printing the ownership warning and the open failure on
// standard output each time it is called.
FileStatus checkFile(const std::string& path);

// True when text holds a letter A to Z or a to z (isalpha in the POSIX
// locale); numeric settings refuse those.
bool containsLetter(const std::string& text);

// Reads a configuration file into settings. Lines before an error have
// already been applied. On an error returns false with the whole message
// (every line with its end of line) in *error; the caller prints it on
// standard output and ends with status 1. A file that cannot be opened is
// not an error: nothing is read.
bool readConfigFile(const std::string& configFile, Settings& settings,
                    std::string* error);

// Writes a message of one or more lines to standard output whole, NUL
// bytes included, and flushes it.
void writeMessage(const std::string& text);

// The start-up search of the two system paths. argc is the program's
// argument count. Ends the process with status 1 when nothing is found and
// there are no arguments, or when the file read has an error.
void searchConfigFile(Settings& settings, int argc);

#endif
