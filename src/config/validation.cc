#include "config/validation.h"
void validateSettings(Settings&) {}
bool verifyHost(const std::string&, int) { return true; }
