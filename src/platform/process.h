// What differs between FreeBSD and Linux about processes; one source file
// per platform, chosen by the build.
#ifndef KELVO_PLATFORM_PROCESS_H
#define KELVO_PLATFORM_PROCESS_H

#include <sys/types.h>

#include <string>

// The command name of a running process; false when there is no such
// process or it cannot be read.
bool processCommandName(pid_t pid, std::string* name);

// Closes every descriptor of the process.
void closeAllDescriptors();

#endif
