// File access shared by every module: the readability check, appending a
// whole text, replacing a file through a temporary one, and copying a file
// to standard output. Nothing here knows what the files hold.
#ifndef KELVO_BASE_FILES_H
#define KELVO_BASE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

// The system-wide configuration file. It is normally root's, so it alone is
// spared the ownership warning of checkFile.
extern const char kSystemConfigFile[];  // "/usr/local/etc/kelvo.conf"

enum class FileStatus {
  missing,     // the path cannot be examined
  unreadable,  // it exists but cannot be opened for reading
  readable,
};

// Tests a path, printing the ownership warning and the open failure on
// standard output each time it is called.
FileStatus checkFile(const std::string& path);

// Opens path for appending (creating it) and closes it again; false with
// errno set when it cannot be opened. Never truncates.
bool touchFile(const std::string& path);

// Appends text to path, creating it. False when the file could not be
// opened or written. An empty name means the file is not kept: nothing is
// written and the result is false.
bool appendToFile(const std::string& path, const std::string& text);

// Replaces path with content without a moment in which a reader could find
// the file missing or half written: the content goes to a temporary file in
// the same directory, is synced, and is renamed over path. On failure
// returns false with errno set and the failing call's name in *failedCall.
bool replaceFile(const std::string& path, const std::string& content, const char** failedCall);

// Writes all of data to fd, going on after interruptions; false on an
// error (errno set).
bool writeAll(int fd, const char* data, size_t size);

// Copies what fd holds to standard output in large blocks, giving a last
// line that lacks one its line feed. Returns the number of bytes read.
std::uintmax_t copyToOutput(int fd);

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* content);

#endif
