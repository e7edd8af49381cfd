// File access shared by every module: the readability check, appending a
// whole text, replacing a file through a temporary one, and copying a file
// to standard output. Nothing here knows what the files hold.
#ifndef KELVO_BASE_FILES_H
#define KELVO_BASE_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "base/messages.h"

enum class FileStatus {
  missing,     // the path cannot be examined
  unreadable,  // it exists but cannot be opened for reading
  readable,
};

// Tests a path as checkFile does, without printing: *notes receives the
// warnings a user is to see (the ownership warning when warnOwner and the
// file is another user's, the reason it cannot be opened), whole lines.
FileStatus examineFile(const std::string& path, bool warnOwner, std::string* notes);

// Opens path as open(2) does, but never waits on a FIFO or a device: what
// is not a regular file (a symlink to one is) is refused with EINVAL. The
// descriptor is not inherited by programs the process starts.
int openRegular(const std::string& path, int flags, unsigned mode = 0666);

// openRegular for stdio: mode "r", "a" or "w" as fopen takes them.
std::FILE* openRegularStream(const std::string& path, const char* mode);

// Opens path for appending (creating it) and closes it again; false with
// errno set when it cannot be opened. Never truncates.
bool touchFile(const std::string& path);

// Appends text to path, creating it with mode (less the umask), whole or
// not at all: a write cut short (a full disk) is cut back to where it
// began. False when the file could not be opened or written. An empty name
// means the file is not kept: nothing is written and the result is false.
bool appendToFile(const std::string& path, const std::string& text, unsigned mode = 0666);

// Appends the records in order, each whole or not at all as appendToFile
// writes its text, through one descriptor, and stops at the first that
// does not fit (or when the file cannot be opened). Returns how many were
// written: those from the front.
size_t appendRecords(const std::string& path, const std::deque<std::string>& records,
                     unsigned mode = 0666);

// Replaces path with content without a moment in which a reader could find
// the file missing or half written: the content goes to a temporary file of
// its own (NAME.tmp.XXXXXX, made by mkstemp) in the same directory, is
// synced, and is renamed over path, keeping the file's mode. On failure
// returns false with the failing call and its reason in *failure, whose
// text the caller words.
bool replaceFile(const std::string& path, const std::string& content, Failure* failure);

// Makes a new, empty temporary file beside path under a name of its own
// (NAME.tmp.XXXXXX, by mkstemp), with the mode a new file gets from
// open(2) for the given mode; its name goes to *temporary. The descriptor
// is not inherited by programs the process starts. -1 with errno.
int makeTemporary(const std::string& path, unsigned mode, std::string* temporary);

// Removes the temporaries makeTemporary left beside path when the process
// was killed; only for the one process that writes path. With isStale,
// only those for which it holds, as others may still be in use.
void removeStaleTemporaries(const std::string& path,
                            bool (*isStale)(const std::string& temporary) = nullptr);

// Writes all of data to fd, going on after interruptions; false on an
// error (errno set).
bool writeAll(int fd, const char* data, size_t size);

// Copies what fd holds to standard output in large blocks, giving a last
// line that lacks one its line feed. Returns the number of bytes read.
std::uintmax_t copyToOutput(int fd);

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* content);

// The last bytes of the file, at most that many; *whole says whether they
// are the whole file, so that the caller knows whether the first line is
// cut. False when the file cannot be read.
bool readFileTail(const std::string& path, size_t bytes, std::string* tail, bool* whole);

#endif
