// Settles the run's address families, verifies the targets and prepares
// every output file before the monitor starts.
#ifndef KELVO_CONFIG_VALIDATION_H
#define KELVO_CONFIG_VALIDATION_H

#include <string>

#include "config/settings.h"

// Returns with family, ipv4Enabled, ipv6Enabled, htmlEnabled and pintValue
// settled, or ends the process with status 1 after printing the refusal.
void validateSettings(Settings& settings);

// True when host resolves in the family (4 or 6); otherwise prints the
// reason on standard output and returns false.
bool verifyHost(const std::string& host, int family);

#endif
