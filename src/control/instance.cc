#include "control/instance.h"
#include <cstdlib>
void writePidFile(const std::string&) {}
bool signalRunningInstance(const std::string&, bool, int, const std::string&) { return false; }
void resetStateDirectory(const std::string&) { std::exit(0); }
