// Settles the run's address families, verifies the targets and prepares
// every output file before the monitor starts.
#ifndef KELVO_CONFIG_VALIDATION_H
#define KELVO_CONFIG_VALIDATION_H

#include <string>

#include "config/settings.h"

// Settles family, ipv4Enabled, ipv6Enabled, htmlEnabled and pintValue, and
// creates the output files, giving a new HTML log htmlHeader (the log
// module owns its text). False with the whole refusal for standard output;
// files made by the steps before a refusal stay.
// True when host resolves in the family; otherwise false with the reason.
bool verifyHost(const std::string& host, Family family, std::string* reason);

// How the targets are verified: a caller that must stay responsive to
// signals resolves elsewhere and may give up with an empty reason.
using HostCheck = bool (*)(const std::string& host, Family family, std::string* reason);

bool validateSettings(Settings& settings, const std::string& htmlHeader, std::string* error,
                      HostCheck checkHost = verifyHost);

#endif
