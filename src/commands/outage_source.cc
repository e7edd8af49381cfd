#include "commands/outage_source.h"

#include <algorithm>
#include <vector>

#include "store/history.h"
#include "store/log_file.h"

namespace {

// The fallback of a family as a start line lists the run's targets: each
// monitored family's target and then its fallback, when it has one, IPv4
// first. IPv4's fallback is therefore the second target, and IPv6's the
// last one.
std::string fallbackAmong(const std::string& targets, Family family, bool asked) {
  if (!asked) return "";
  if (family == Family::ipv4) {
    const size_t first = targets.find(',');
    if (first == std::string::npos) return "";
    return targets.substr(first + 1, targets.find(',', first + 1) - first - 1);
  }
  const size_t last = targets.rfind(',');
  return last == std::string::npos ? "" : targets.substr(last + 1);
}

// The seconds that an outage's length may exceed the time its run has
// lasted: both are rounded to whole seconds on their own.
const long long kRoundingSlack = 2;

// How far before its line's own time the edge of a down or up line may
// lie, in milliseconds; -1 without a bound. A bound after the line's time
// lies within its second.
long long spreadOf(const HistoryEvent& e) {
  // Milliseconds of a later time would not fit; no monitor wrote it.
  const long long kLatest = 100000000000LL;
  if (!e.hasAfter || e.time < 0 || e.time > kLatest) return -1;
  const long long spread = static_cast<long long>(e.time) * 1000 - e.afterMillis;
  return spread > 0 ? spread : 0;
}

// One monitor run as the history tells it: from its start to its stop, or
// to its last line when it ended without one. Every time is the line's
// place, which within a run with mono follows the monotonic clock.
class HistoryRun {
 public:
  explicit HistoryRun(const OutageSink& sink) : sink_(sink) {}

  bool take(const HistoryEvent& e) {
    switch (e.kind) {
      case HistoryKind::start:
        if (running_) close(last_);
        running_ = true;
        begun_ = last_ = e.place;
        watches_[0] = e.watches[0];
        watches_[1] = e.watches[1];
        down_[0] = down_[1] = false;
        targets_ = e.target;
        return true;
      case HistoryKind::stop:
        if (!running_) return false;
        close(e.place);
        return true;
      case HistoryKind::alive:
        if (!running_) return false;
        last_ = e.place;
        return true;
      case HistoryKind::sleep: {
        // The time asleep was watched by nobody: the run goes on after it.
        if (!running_) return false;
        const bool watches4 = watches_[0];
        const bool watches6 = watches_[1];
        close(e.place);
        running_ = true;
        begun_ = last_ = e.place + static_cast<time_t>(e.seconds);
        watches_[0] = watches4;
        watches_[1] = watches6;
        return true;
      }
      case HistoryKind::down: {
        const int i = indexOf(e.family);
        if (!running_ || !watches_[i] || down_[i]) return false;
        last_ = e.place;
        down_[i] = true;
        downSince_[i] = e.place;
        downSpread_[i] = spreadOf(e);
        // The same target comes back outage after outage: no copy then.
        if (target_[i] != e.target) target_[i] = e.target;
        fallback_[i] = e.fallbackAsked;
        cause_[i] = e.cause;
        gateway_[i] = e.gateway;
        return true;
      }
      case HistoryKind::silent: {
        const int i = indexOf(e.family);
        if (!running_ || !watches_[i]) return false;
        last_ = e.place;
        if (sink_.silence) sink_.silence({e.family, e.place, e.seconds, e.target});
        return true;
      }
      case HistoryKind::up: {
        const int i = indexOf(e.family);
        // An outage longer than its run so far was not measured by it.
        if (!running_ || !down_[i] || e.seconds > e.place - begun_ + kRoundingSlack)
          return false;
        last_ = e.place;
        down_[i] = false;
        // One record is filled for every return, so that a million of them
        // build and free no target of their own.
        Outage& outage = returned_;
        outage.family = e.family;
        // The length comes from the steady clock; a step of the wall
        // clock during the outage moves neither end outside the run.
        outage.end = e.place;
        outage.start = std::max(begun_, e.place - static_cast<time_t>(e.seconds));
        if (outage.target != e.target) outage.target = e.target;
        describe(e.family, &outage);
        bound(outage, downSpread_[i], spreadOf(e));
        sink_.outage(outage);
        return true;
      }
      case HistoryKind::quality: return takeQuality(e);
    }
    return false;
  }

  void finish() {
    if (running_) close(last_);
  }

 private:
  // A window's line is a sign of life of its run, like an alive line.
  bool takeQuality(const HistoryEvent& e) {
    if (!running_ || !watches_[indexOf(e.family)]) return false;
    last_ = e.place;
    if (!sink_.quality) return true;
    QualitySpan span;
    span.family = e.family;
    span.end = e.place;
    span.start = std::max(begun_, e.place - static_cast<time_t>(e.quality.seconds));
    span.figures = e.quality;
    sink_.quality(span);
    return true;
  }

  void close(time_t end) {
    for (const Family family : {Family::ipv4, Family::ipv6}) {
      const int i = indexOf(family);
      if (!watches_[i]) continue;
      if (down_[i]) {
        Outage outage;
        outage.family = family;
        outage.start = downSince_[i];
        outage.end = std::max(end, downSince_[i]);
        outage.open = true;
        outage.target = target_[i];
        describe(family, &outage);
        bound(outage, downSpread_[i], -1);
        sink_.outage(outage);
      }
      sink_.monitored({family, begun_, std::max(end, begun_)});
    }
    running_ = false;
  }

  // Each edge's bound, counted back from the edge as the outage has it; the
  // monitor's bounds come from its own run, so none lies before its start.
  void bound(Outage& outage, long long startSpread, long long endSpread) const {
    const long long begun = static_cast<long long>(begun_) * 1000;
    outage.startBounded = startSpread >= 0;
    if (outage.startBounded)
      outage.startAfter = std::max(begun, static_cast<long long>(outage.start) * 1000 - startSpread);
    outage.endBounded = endSpread >= 0;
    if (outage.endBounded)
      outage.endAfter = std::max(begun, static_cast<long long>(outage.end) * 1000 - endSpread);
  }

  // What the family's down line told of the outage.
  void describe(Family family, Outage* outage) const {
    const int i = indexOf(family);
    outage->fallbackAsked = fallback_[i];
    outage->cause = cause_[i];
    outage->gateway = gateway_[i];
    outage->askedTarget = target_[i];
    outage->askedFallback = fallbackAmong(targets_, family, fallback_[i]);
  }

  const OutageSink& sink_;
  bool running_ = false;
  time_t begun_ = 0;
  time_t last_ = 0;
  bool watches_[2] = {false, false};
  bool down_[2] = {false, false};
  time_t downSince_[2] = {0, 0};
  long long downSpread_[2] = {-1, -1};
  std::string target_[2];
  bool fallback_[2] = {false, false};
  Cause cause_[2] = {Cause::unknown, Cause::unknown};
  std::string gateway_[2];
  std::string targets_;  // the run's targets, as its start line lists them
  Outage returned_;  // the outage an up line ends; open and fromLog stay false
};

// The logs hold no stops: a run counts from its banner to its last record
// (or, without one, not at all), and ends before the history begins. Its
// outages name the target and fallback of its banner.
void replayLogs(std::vector<LogEntry>& entries, time_t until, bool bounded, time_t now,
                const OutageSink& sink, SourceNotes* notes) {
  // A record dated far ahead of the present was not written then; nor is
  // anything after it.
  const time_t latest = now + static_cast<time_t>(kHistoryLeeway);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  bool running = false;
  time_t begun = 0;
  time_t last = 0;
  bool watches[2] = {false, false};
  std::string targets[2];
  bool fallbacks[2] = {false, false};
  const auto close = [&](time_t end) {
    if (!running) return;
    if (!watches[0] && !watches[1]) watches[0] = true;
    for (const Family family : {Family::ipv4, Family::ipv6})
      if (watches[indexOf(family)]) sink.monitored({family, begun, end});
    notes->logs = true;
    notes->logsUntil = end;
    running = false;
  };
  for (const LogEntry& entry : entries) {
    if ((bounded && entry.time >= until) || entry.time > latest) break;
    const int i = indexOf(entry.family);
    switch (entry.kind) {
      case LogEntry::Kind::start:
        // A shared log and a separate IPv6 log each carry the same banner.
        if (running && entry.time == begun) break;
        close(last);
        running = true;
        begun = last = entry.time;
        watches[0] = watches[1] = false;
        targets[0].clear();
        targets[1].clear();
        fallbacks[0] = fallbacks[1] = false;
        break;
      case LogEntry::Kind::uses:
        if (running && entry.time == begun) {
          watches[i] = true;
          targets[i] = entry.target;
          fallbacks[i] = !entry.fallback.empty();
        }
        break;
      case LogEntry::Kind::down:
      case LogEntry::Kind::up:
        if (!running) {
          running = true;
          begun = last = entry.time - (entry.kind == LogEntry::Kind::up ? entry.downFor : 0);
          watches[0] = watches[1] = false;
        }
        watches[i] = true;
        last = std::max(last, entry.time);
        if (entry.kind == LogEntry::Kind::up) {
          Outage outage;
          outage.family = entry.family;
          outage.end = entry.time;
          outage.start = std::max(begun, entry.time - static_cast<time_t>(entry.downFor));
          outage.target = targets[i];
          outage.fallbackAsked = fallbacks[i];
          outage.fromLog = true;
          sink.outage(outage);
        }
        break;
    }
  }
  close(last);
}

// The banner a start writes comes this many seconds at most before the
// history's start line of the same run.
const time_t kBannerLead = 60;

// From the banner of the run that began the history on, a log tells what
// the history tells better; those records go, even when a wall-clock step
// dated them before the history's beginning. entries from first on are one
// log's, in its order.
void forgetHistoryRuns(std::vector<LogEntry>& entries, size_t first, time_t historyBegins) {
  for (size_t i = first; i < entries.size(); ++i)
    if (entries[i].kind == LogEntry::Kind::start && entries[i].time >= historyBegins - kBannerLead) {
      entries.resize(i);
      return;
    }
}

}  // namespace

bool readOutages(const Settings& settings, const OutageSink& sink, SourceNotes* notes,
                 Failure* failure) {
  const time_t now = time(nullptr);
  time_t historyBegins = 0;
  const bool bounded = firstHistoryTime(settings.historyFile, now, &historyBegins);

  std::vector<std::string> logs;
  for (const FamilyConfig& config : settings.families) {
    const std::string& log = config.logFile;
    if (log.empty() || std::find(logs.begin(), logs.end(), log) != logs.end()) continue;
    logs.push_back(log);
    for (const std::string& turned : turnedLogs(log)) logs.push_back(turned);
  }
  std::vector<LogEntry> entries;
  for (const std::string& log : logs) {
    const size_t first = entries.size();
    if (!scanLogRecords(log, [&entries](const LogEntry& e) { entries.push_back(e); }, failure))
      return false;
    if (bounded) forgetHistoryRuns(entries, first, historyBegins);
  }
  replayLogs(entries, historyBegins, bounded, now, sink, notes);

  HistoryRun run(sink);
  bool found = false;
  if (!scanHistory(settings.historyFile, now,
                   [&run](const HistoryEvent& e) { return run.take(e); }, &notes->skipped,
                   &found, failure))
    return false;
  run.finish();
  notes->history = found;
  return true;
}
