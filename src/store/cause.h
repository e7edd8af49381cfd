// Where the fault of an outage lies, as the monitor decides it when a drop
// is confirmed, and the words every record uses for it: the history, the
// hooks, the export, the metrics and the counters by cause.
#ifndef KELVO_STORE_CAUSE_H
#define KELVO_STORE_CAUSE_H

#include <string>

enum class Cause {
  link,      // this machine's own interface is down, without carrier or address
  local,     // the gateway does not answer: the router or the way to it
  dns,       // the gateway answers, a target's name does not resolve
  provider,  // the gateway answers, the targets do not
  unknown,   // no gateway known; also every outage recorded without a cause
};

const int kCauseCount = 5;

// Every cause, in the order of the decision, which is also the order in
// which the records and tables list them.
extern const Cause kCauses[kCauseCount];

inline int indexOf(Cause cause) { return static_cast<int>(cause); }

// "link", "local", "dns", "provider" or "unknown".
const char* causeName(Cause cause);

// The cause a word names; a word no cause has is unknown, so that a record
// of a later version with a cause of its own is still counted.
Cause causeNamed(const std::string& word);

// Whether an outage of the cause counts against the provider: the line or
// the name service it runs.
inline bool providersShare(Cause cause) { return cause == Cause::provider || cause == Cause::dns; }

#endif
