#include "config/config_file.h"
// Placeholder until the configuration module lands.
FileStatus checkFile(const std::string&) { return FileStatus::NE; }
bool readConfigFile(const std::string&, Settings&, std::string*) { return true; }
void searchConfigFile(Settings&, int) {}
