// Name resolution with a time limit. The system's resolver waits as long
// as its configuration says (by default ten seconds and more for a server
// that never answers) and cannot be interrupted; asked in a child process,
// the question is given up when its time is over, or when a stop signal
// arrives.
#ifndef KELVO_CONTROL_RESOLVE_H
#define KELVO_CONTROL_RESOLVE_H

#include <string>

#include "config/settings.h"

// Resolves host to an address of the family, waiting at most seconds for
// the answer. True with the first address found, numeric, in *address.
// False with a text in *error when the name does not resolve or no answer
// came in time. False with an empty *error when there is nothing to tell:
// a stop signal arrived first (to be acted on at the next safe point), or
// no child could be started.
bool resolveWithin(const std::string& host, Family family, double seconds, std::string* address,
                   std::string* error);

#endif
