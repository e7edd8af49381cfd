#ifndef KELVO_CONTROL_STATUS_H
#define KELVO_CONTROL_STATUS_H

#include <string>

// Prints the running instance's pid and its status file with labels.
void printStatus(const std::string& pidFile, const std::string& statFile, int family);

#endif
