#include "logs/failed_probes.h"
void showFailedProbes(const std::string&, int) {}
