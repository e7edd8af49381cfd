#ifndef KELVO_LOGS_FAILED_PROBES_H
#define KELVO_LOGS_FAILED_PROBES_H

#include <string>

// Prints the failed-probe file, or a notice when it holds nothing.
void showFailedProbes(const std::string& errfile, int family);

#endif
