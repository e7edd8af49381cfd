#include "monitor/catch_up.h"

#include <climits>

#include "base/files.h"
#include "base/time_text.h"
#include "store/cause_counter_file.h"
#include "store/counter_file.h"
#include "store/history.h"
#include "store/log_file.h"

namespace {

bool fitsInt(long long value) { return value >= INT_MIN && value <= INT_MAX; }

void catchUp(const FamilyConfig& config, const HistoryEvent& up) {
  if (!up.hasTotals || !fitsInt(up.drops) || !fitsInt(up.total) || !fitsInt(up.runDrops) ||
      !fitsInt(up.seconds))
    return;
  const int seconds = static_cast<int>(up.seconds);
  int drops = INT_MIN;
  int total = INT_MIN;
  readCounters(config.counterFile, drops, total);
  const bool countersLost = static_cast<long long>(drops) + 1 == up.drops &&
                            static_cast<long long>(total) + seconds == up.total;
  const std::string record = upRecord(config.family, timeText(up.time), seconds,
                                      static_cast<int>(up.total), static_cast<int>(up.runDrops));
  for (const std::string* log : {&config.logFile, &config.htmlFile}) {
    // A log that is gone is not made anew here (an HTML copy would lack
    // its header); the start's own checks see to it.
    std::string notes;
    if (log->empty() || examineFile(*log, false, &notes) != FileStatus::readable) continue;
    bool earlierRun = false;
    const std::string last = lastUpRecord(*log, config.family, &earlierRun);
    // Returns of two runs can read alike (the same second, the same total,
    // each its run's first drop). Lost counters mean that the killed run is
    // the log's last, so its record, if written, follows the last banner.
    if (last == record && !(countersLost && earlierRun)) continue;
    // A log without any up record of the family may have been turned
    // since: only a lost counter shows that the record is missing.
    if (last.empty() && !countersLost) continue;
    // The counters never count a drop that the log does not show.
    if (!appendToFile(*log, record)) return;
  }
  if (!countersLost) return;
  Failure failure;
  writeCounters(config.counterFile, static_cast<int>(up.drops), static_cast<int>(up.total),
                &failure);
}

// The counters by cause got every return up to the one before the last
// when they counted the family's drops up to one fewer than the last up
// line's, or when that return was the family's first drop ever and they
// counted none of its; then the last one is theirs to add, under the cause
// of its down line. Anything else (counted already, a reset, the returns
// of a version without them) is left alone.
void catchUpCauses(const std::string& path, Family family, const LastReturns& last) {
  const int i = indexOf(family);
  const HistoryEvent& up = last.up[i];
  if (!up.hasTotals || up.seconds > INT_MAX) return;
  const CauseCounters counters = readCauseCounters(path);
  const bool behind = counters.counted[i] ? counters.countedDrops[i] + 1 == up.drops
                                          : up.drops == 1;
  if (!behind) return;
  CauseTotals lost;
  const Cause cause = last.downFound[i] ? last.down[i].cause : Cause::unknown;
  lost.outages[indexOf(cause)] = 1;
  lost.seconds[indexOf(cause)] = up.seconds;
  Failure failure;
  addCauseCounts(path, family, lost, up.drops, &failure);
}

}  // namespace

void catchUpWithHistory(const Settings& settings) {
  const LastReturns last = lastReturns(settings.historyFile);
  for (const FamilyConfig& config : settings.families) {
    if (!last.found[indexOf(config.family)]) continue;
    catchUp(config, last.up[indexOf(config.family)]);
    catchUpCauses(settings.causeFile, config.family, last);
  }
}
