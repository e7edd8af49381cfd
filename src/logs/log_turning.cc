#include "logs/log_turning.h"
void turnLogFile(const std::string&) {}
