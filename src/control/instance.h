// The pid file and the commands that act on a running instance.
#ifndef KELVO_CONTROL_INSTANCE_H
#define KELVO_CONTROL_INSTANCE_H

#include <string>

// Appends this process's id to the pid file.
void writePidFile(const std::string& pidFile);

// The last line of the pid file (a final line without a line feed counts),
// as text; empty when the file is empty or cannot be read.
std::string readPidText(const std::string& pidFile);

// Sends signal (SIGTERM or SIGUSR1) to the instance named by the pid file;
// true when it was delivered.
bool signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                           const std::string& statFile);

// Empties and removes homedir/.kelvo; ends the process.
[[noreturn]] void resetStateDirectory(const std::string& homedir);

#endif
