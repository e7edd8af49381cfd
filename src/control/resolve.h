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

// The same in two steps, so that several names can be asked at once and
// something else done while they wait: a lookup started in its child, and
// the wait for its answer until a deadline on the steady clock (seconds
// after it began, for the text), after which the child is gone.
struct PendingLookup {
  std::string host;
  double seconds = 0;
  double deadline = 0;
  int child = -1;  // -1: no child could be started
  int fd = -1;
};
PendingLookup startLookup(const std::string& host, Family family, double seconds);
bool finishLookup(PendingLookup& lookup, std::string* address, std::string* error);

#endif
