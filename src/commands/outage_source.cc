#include "commands/outage_source.h"

#include <algorithm>
#include <vector>

#include "store/history.h"
#include "store/log_file.h"

namespace {

// One monitor run as the history tells it: from its start to its stop, or
// to its last line when it ended without one.
class HistoryRun {
 public:
  explicit HistoryRun(const OutageSink& sink) : sink_(sink) {}

  bool take(const HistoryEvent& e) {
    switch (e.kind) {
      case HistoryKind::start:
        if (running_) close(last_);
        running_ = true;
        begun_ = last_ = e.time;
        watches_[0] = e.watches[0];
        watches_[1] = e.watches[1];
        down_[0] = down_[1] = false;
        return true;
      case HistoryKind::stop:
        if (!running_) return false;
        close(e.time);
        return true;
      case HistoryKind::alive:
        if (!running_) return false;
        last_ = e.time;
        return true;
      case HistoryKind::sleep: {
        // The time asleep was watched by nobody: the run goes on after it.
        if (!running_) return false;
        const bool watches4 = watches_[0];
        const bool watches6 = watches_[1];
        close(e.time);
        running_ = true;
        begun_ = last_ = e.time + static_cast<time_t>(e.seconds);
        watches_[0] = watches4;
        watches_[1] = watches6;
        return true;
      }
      case HistoryKind::down: {
        const int i = indexOf(e.family);
        if (!running_ || !watches_[i] || down_[i]) return false;
        last_ = e.time;
        down_[i] = true;
        downSince_[i] = e.time;
        target_[i] = e.target;
        fallback_[i] = e.fallbackAsked;
        return true;
      }
      case HistoryKind::up: {
        const int i = indexOf(e.family);
        if (!running_ || !down_[i]) return false;
        last_ = e.time;
        down_[i] = false;
        Outage outage;
        outage.family = e.family;
        // The length comes from the steady clock; a step of the wall
        // clock during the outage moves neither end outside the run.
        outage.end = e.time;
        outage.start = std::max(begun_, e.time - static_cast<time_t>(e.seconds));
        outage.target = e.target;
        outage.fallbackAsked = fallback_[i];
        sink_.outage(outage);
        return true;
      }
    }
    return false;
  }

  void finish() {
    if (running_) close(last_);
  }

 private:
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
        outage.fallbackAsked = fallback_[i];
        sink_.outage(outage);
      }
      sink_.monitored({family, begun_, std::max(end, begun_)});
    }
    running_ = false;
  }

  const OutageSink& sink_;
  bool running_ = false;
  time_t begun_ = 0;
  time_t last_ = 0;
  bool watches_[2] = {false, false};
  bool down_[2] = {false, false};
  time_t downSince_[2] = {0, 0};
  std::string target_[2];
  bool fallback_[2] = {false, false};
};

// The logs hold no stops: a run counts from its banner to the next one, to
// the beginning of the history, or to the last record of the logs.
void replayLogs(std::vector<LogEntry>& entries, time_t until, bool bounded,
                const OutageSink& sink, SourceNotes* notes) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  bool running = false;
  time_t begun = 0;
  time_t last = 0;
  bool watches[2] = {false, false};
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
    if (bounded && entry.time >= until) break;
    const int i = indexOf(entry.family);
    switch (entry.kind) {
      case LogEntry::Kind::start:
        // A shared log and a separate IPv6 log each carry the same banner.
        if (running && entry.time == begun) break;
        close(entry.time);
        running = true;
        begun = last = entry.time;
        watches[0] = watches[1] = false;
        break;
      case LogEntry::Kind::uses:
        if (running && entry.time == begun) watches[i] = true;
        break;
      case LogEntry::Kind::down:
      case LogEntry::Kind::up:
        if (!running) {
          running = true;
          begun = entry.time - (entry.kind == LogEntry::Kind::up ? entry.downFor : 0);
          watches[0] = watches[1] = false;
        }
        watches[i] = true;
        last = std::max(last, entry.time);
        if (entry.kind == LogEntry::Kind::up) {
          Outage outage;
          outage.family = entry.family;
          outage.end = entry.time;
          outage.start = std::max(begun, entry.time - static_cast<time_t>(entry.downFor));
          outage.fromLog = true;
          sink.outage(outage);
        }
        break;
    }
  }
  close(bounded ? until : last);
}

}  // namespace

bool readOutages(const Settings& settings, const OutageSink& sink, SourceNotes* notes,
                 Failure* failure) {
  time_t historyBegins = 0;
  const bool bounded = firstHistoryTime(settings.historyFile, &historyBegins);

  std::vector<std::string> logs;
  for (const FamilyConfig& config : settings.families) {
    const std::string& log = config.logFile;
    if (log.empty() || std::find(logs.begin(), logs.end(), log) != logs.end()) continue;
    logs.push_back(log);
    for (const std::string& turned : turnedLogs(log)) logs.push_back(turned);
  }
  std::vector<LogEntry> entries;
  for (const std::string& log : logs)
    if (!scanLogRecords(log, [&entries](const LogEntry& e) { entries.push_back(e); }, failure))
      return false;
  replayLogs(entries, historyBegins, bounded, sink, notes);

  HistoryRun run(sink);
  bool found = false;
  if (!scanHistory(settings.historyFile, [&run](const HistoryEvent& e) { return run.take(e); },
                   &notes->skipped, &found, failure))
    return false;
  run.finish();
  notes->history = found;
  return true;
}
