// Settles the run's address families, verifies the targets and prepares
// every output file before the monitor starts, in one fixed order: what a
// later step refuses finds the files of the earlier ones made.
#ifndef KELVO_CONTROL_VALIDATION_H
#define KELVO_CONTROL_VALIDATION_H

#include <string>

#include "base/messages.h"
#include "config/settings.h"

// True when host resolves in the family; otherwise false with the reason.
bool verifyHost(const std::string& host, Family family, std::string* reason);

// How the targets are verified: a caller that must stay responsive to
// signals resolves elsewhere and may give up with an empty reason.
using HostCheck = bool (*)(const std::string& host, Family family, std::string* reason);

// Settles family, the families' enabled and htmlEnabled, and creates the
// output files, giving a new HTML log its header. False with the whole
// refusal for standard output; files made by the steps before a refusal
// stay.
bool validateSettings(Settings& settings, HostCheck checkHost, Failure* failure);

#endif
