// The pid file: the decimal id of the running instance on its last line.
#ifndef KELVO_STORE_PID_FILE_H
#define KELVO_STORE_PID_FILE_H

#include <sys/types.h>

#include <string>

// Appends this process's id to the pid file.
bool writePidFile(const std::string& pidFile);

// The last line of the pid file (a final line without a line feed counts),
// as text; empty when the file is empty or cannot be read.
std::string readPidText(const std::string& pidFile);

// Reads the text as atoi would, but refuses a text that gives no positive
// id or one too large for an id: zero or a negative number would address a
// whole process group.
bool parsePid(const std::string& text, pid_t* pid);

#endif
