// The outages and the monitored time that the report and the export work
// from: the history, and for the time before it begins (or without one) the
// plain logs, current and turned. Everything is handed on as it is read,
// so that a long history costs no memory of its own.
#ifndef KELVO_COMMANDS_OUTAGE_SOURCE_H
#define KELVO_COMMANDS_OUTAGE_SOURCE_H

#include <ctime>
#include <functional>
#include <string>

#include "config/settings.h"
#include "store/history.h"
#include "store/cause.h"

struct Outage {
  Family family = Family::ipv4;
  time_t start = 0;
  time_t end = 0;      // open: the last moment the monitor was known to run
  bool open = false;   // the monitor ended (or still runs) before it did
  std::string target;  // the target that answered; from a log, the banner's target
  bool fallbackAsked = false;  // from a log: the banner named a fallback
  bool fromLog = false;
  // The bounds the history gives: the outage began after startAfter and
  // ended after endAfter, both in Unix milliseconds, each no later than
  // the edge it bounds.
  bool startBounded = false;
  long long startAfter = 0;
  bool endBounded = false;
  long long endAfter = 0;
  // Where the fault lay, and the gateway asked then (empty when none was);
  // unknown for an outage whose down line names no cause, and for one
  // from a log.
  Cause cause = Cause::unknown;
  std::string gateway;
  // The target and the fallback the drop was found with, as the run's
  // start line names them (the fallback empty when none was asked).
  std::string askedTarget;
  std::string askedFallback;
};

// A check whose target was silent while its fallback answered.
struct Silence {
  Family family = Family::ipv4;
  time_t at = 0;
  long long seconds = 0;  // how long the target was silent
  std::string target;
};

// A span in which the monitor watched the family.
struct Monitored {
  Family family = Family::ipv4;
  time_t from = 0;
  time_t to = 0;
};

// A window of line quality from the history: the seconds it covered up to
// its line's place (not before its run began), and what it measured.
struct QualitySpan {
  Family family = Family::ipv4;
  time_t start = 0;
  time_t end = 0;
  QualityFigures figures;
};

struct OutageSink {
  std::function<void(const Monitored&)> monitored;
  std::function<void(const Outage&)> outage;
  std::function<void(const QualitySpan&)> quality;  // may be empty
  std::function<void(const Silence&)> silence;  // may be empty
};

struct SourceNotes {
  long long skipped = 0;      // history lines passed over
  bool history = false;       // a history was read
  bool logs = false;          // some time came from the plain logs
  time_t logsUntil = 0;       // where the logs' time ends
};

// Reads the sources in time order. False when a file that exists cannot
// be read.
bool readOutages(const Settings& settings, const OutageSink& sink, SourceNotes* notes,
                 Failure* failure);

#endif
