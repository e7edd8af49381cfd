#include "control/status.h"
void printStatus(const std::string&, const std::string&, int) {}
