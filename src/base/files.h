// File access shared by every module: the readability check, appending a
// whole text, replacing a file through a temporary one, and copying a file
// to standard output. Nothing here knows what the files hold.
#ifndef KELVO_BASE_FILES_H
#define KELVO_BASE_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Opens path as open(2) does, but never waits on a FIFO or a device: what
// is not a regular file (a symlink to one is) is refused with EINVAL. The
// descriptor is not inherited by programs the process starts.
int openRegular(const std::string& path, int flags, unsigned mode = 0666);

// openRegular for stdio: mode "r", "a" or "w" as fopen takes them.
std::FILE* openRegularStream(const std::string& path, const char* mode);

// Opens path for appending (creating it) and closes it again; false with
// errno set when it cannot be opened. Never truncates.
bool touchFile(const std::string& path);

// Appends text to path, creating it, whole or not at all: a write cut
// short (a full disk) is cut back to where it began. False when the file
// could not be opened or written. An empty name means the file is not
// kept: nothing is written and the result is false.
bool appendToFile(const std::string& path, const std::string& text);

// appendToFile for the records of a log: one that could not be written is
// kept and written, in order, before the next record to the same file, so
// that a full disk delays records instead of losing them.
bool appendRecord(const std::string& path, const std::string& record);

// Writes the records appendRecord holds back; false when some still wait.
bool flushWaitingRecords();

// Replaces path with content without a moment in which a reader could find
// the file missing or half written: the content goes to a temporary file of
// its own (NAME.tmp.XXXXXX, made by mkstemp) in the same directory, is
// synced, and is renamed over path, keeping the file's mode. On failure
// returns false with errno set and the failing call's name in *failedCall.
bool replaceFile(const std::string& path, const std::string& content, const char** failedCall);

// Removes the temporaries replaceFile left beside path when the process
// was killed; only for the one process that writes path.
void removeStaleTemporaries(const std::string& path);

// Writes all of data to fd, going on after interruptions; false on an
// error (errno set).
bool writeAll(int fd, const char* data, size_t size);

// Copies what fd holds to standard output in large blocks, giving a last
// line that lacks one its line feed. Returns the number of bytes read.
std::uintmax_t copyToOutput(int fd);

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* content);

#endif
