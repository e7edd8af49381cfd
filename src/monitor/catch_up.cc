#include "monitor/catch_up.h"

#include <climits>

#include "base/files.h"
#include "base/time_text.h"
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
    const std::string last = lastUpRecord(*log, config.family);
    if (last == record) continue;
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

}  // namespace

void catchUpWithHistory(const Settings& settings) {
  const LastReturns last = lastReturns(settings.historyFile);
  for (const FamilyConfig& config : settings.families)
    if (last.found[indexOf(config.family)]) catchUp(config, last.up[indexOf(config.family)]);
}
