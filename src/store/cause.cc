/*
 * Turns causes into words and back through one table of names, whose order must match the
 * enumerators because indexOf picks the entry.
 */
#include "store/cause.h"

const Cause kCauses[kCauseCount] = {Cause::link, Cause::local, Cause::dns, Cause::provider,
                                    Cause::unknown};

const char* causeName(Cause cause) {
  static const char* const kNames[kCauseCount] = {"link", "local", "dns", "provider", "unknown"};
  return kNames[indexOf(cause)];
}

Cause causeNamed(const std::string& word) {
  for (const Cause cause : kCauses)
    if (word == causeName(cause)) return cause;
  return Cause::unknown;
}
