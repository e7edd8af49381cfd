#include "config/command_line.h"
CommandLine scanCommandLine(const std::vector<std::string>&, Settings&) { return {}; }
void parseCommandLine(int, char**, Settings&) {}
std::string usageText() { return ""; }
void printUsage() {}
