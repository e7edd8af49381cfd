#include "monitor/cycle.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "base/files.h"
#include "base/messages.h"
#include "base/time_text.h"
#include "monitor/cause.h"
#include "monitor/check_metrics.h"
#include "monitor/console.h"
#include "store/cause_counter_file.h"
#include "store/counter_file.h"
#include "store/failed_probe_file.h"
#include "store/history.h"
#include "store/log_file.h"
#include "store/run_file.h"
#include "store/status_file.h"

namespace {

// How the families' returns differ, by family index: IPv4 says the
// connection is back before its up hook runs, IPv6 after.
const bool kAnnouncesBeforeUpHook[] = {true, false};

// Durations and totals are 32-bit on disk and in the records; a sum that
// leaves that range wraps instead of being undefined.
int addSeconds(int total, int64_t seconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(seconds));
}

// What one family step works on.
struct Step {
  const FamilyConfig& config;
  FamilyState& state;
  Monitor& monitor;
  const Settings& settings;
  const Outside& outside;
  Console console;
};

StatusView statusView(const Settings& settings) {
  return statusViewOf(settings.statFile, settings.families, settings.interval,
                      settings.dinterval);
}

// A file that cannot be written is said once, in the words of its first
// failure, and again only after a write of it succeeded: on a full disk
// every record would say it again.
void noteWrite(Monitor& monitor, const std::string& path, bool written, const Failure& failure) {
  if (written)
    monitor.unwritable.erase(path);
  else if (monitor.unwritable.insert(path).second)
    reportFailure(failure);
}

void writeSnapshot(const Step& step, bool down, const std::string& when) {
  Failure failure;
  const bool written =
      writeStatusSnapshot(statusView(step.settings), step.config.family, down, when, &failure);
  noteWrite(step.monitor, step.settings.statFile, written, failure);
}

// Appends a history line that happened at the moment given: its wall time
// for the calendar, and for order and durations its mono, the whole
// seconds of the steady clock since the start line.
void noteInHistory(Monitor& monitor, const std::string& path, HistoryEvent event,
                   const Moment& when) {
  event.time = when.wall;
  event.hasMono = true;
  const double since = when.steady - monitor.historySteady;
  event.mono = since > 0 ? static_cast<long long>(since + 0.5) : 0;
  appendHistoryEvent(monitor.backlog, path, event);
}

// The history's lines of a change of state, beside the log records.
void noteDownInHistory(const Step& step, const Moment& when) {
  HistoryEvent event;
  event.kind = HistoryKind::down;
  event.family = step.config.family;
  event.target = step.config.target;
  event.fallbackAsked = !step.config.fallback.empty();
  event.hasCause = true;
  event.cause = step.state.cause;
  event.gateway = step.state.gateway;
  noteInHistory(step.monitor, step.settings.historyFile, event, when);
}

// The up line carries the totals the counter file is about to get, so that
// a start after a kill can tell whether the log and the counters got them.
void noteUpInHistory(const Step& step, const Moment& when, int downTime,
                     const std::string& answeredBy) {
  HistoryEvent event;
  event.kind = HistoryKind::up;
  event.family = step.config.family;
  event.seconds = downTime > 0 ? downTime : 0;
  // Nobody answered an outage that a sleep of the machine ended.
  event.target = answeredBy.empty() ? "-" : answeredBy;
  event.hasTotals = true;
  event.drops = step.state.dropCount;
  event.total = step.state.downSeconds;
  event.runDrops = step.state.runDrops;
  noteInHistory(step.monitor, step.settings.historyFile, event, when);
}

// The machine slept from when for the seconds given: time nobody watched.
void noteSleepInHistory(Monitor& monitor, const Moment& when, double slept,
                        const Settings& settings) {
  HistoryEvent event;
  event.kind = HistoryKind::sleep;
  event.seconds = static_cast<long long>(slept + 0.5);
  noteInHistory(monitor, settings.historyFile, event, when);
}

// Ends the family's window of line quality at the moment given and opens
// the next; the history gets its line when it sent packets.
void noteQualityWindowEnd(Monitor& monitor, Family family, const std::string& path,
                          const Moment& when) {
  HistoryEvent event;
  event.kind = HistoryKind::quality;
  event.family = family;
  if (endQualityWindow(&monitor.of(family).quality, when.steady, &event.quality))
    noteInHistory(monitor, path, event, when);
}

// Every probe's output says how the line was, whatever the check decided:
// its replies go into the family's window, and a window that has lasted
// its seconds becomes a history line. It is written after the check's own
// lines, which lie at the check's start, so that the history stays in
// order.
void noteLineQuality(const Step& step, size_t probed) {
  const Moment now{step.outside.now(), step.outside.steady()};
  LineQuality& quality = step.state.quality;
  addProbeOutput(&quality, step.state.probeOutput.text, probed, now.steady);
  if (qualityWindowDue(quality, now.steady, qualityWindowSeconds(step.settings)))
    noteQualityWindowEnd(step.monitor, step.config.family, step.settings.historyFile, now);
}

// A heartbeat, so that the monitored time is known to within ten minutes
// after a power cut: written when the next one would come later than
// that, the coming pause counted. A window's quality line is as good a
// sign of life, and with windows of ten minutes or less there is no alive
// line at all.
const double kAliveEvery = 600;

void noteAlive(Monitor& monitor, double& lastAlive, int pause, const Settings& settings,
               const Outside& outside) {
  for (const FamilyState& state : monitor.families)
    if (state.quality.windowEnded) lastAlive = std::max(lastAlive, state.quality.lastWindowEnd);
  if (outside.steady() - lastAlive + pause < kAliveEvery) return;
  HistoryEvent event;
  event.kind = HistoryKind::alive;
  lastAlive = outside.steady();
  noteInHistory(monitor, settings.historyFile, event, {outside.now(), lastAlive});
}

// Writes the family's totals to its counter file; false while it cannot.
bool writeOwnCounters(const Step& step) {
  Failure failure;
  const bool written = writeCounters(step.config.counterFile, step.state.dropCount,
                                     step.state.downSeconds, &failure);
  noteWrite(step.monitor, step.config.counterFile, written, failure);
  return written;
}

// Adds the outages not counted by cause yet to the file; kept for the
// next try while it cannot be written.
void writeCauseCounts(const Step& step) {
  Failure failure;
  const bool written = addCauseCounts(step.settings.causeFile, step.config.family,
                                      step.state.uncounted, step.state.dropCount, &failure);
  noteWrite(step.monitor, step.settings.causeFile, written, failure);
  if (!written) return;
  step.state.uncounted = CauseTotals();
  step.state.causesPending = false;
}

// The counter file is read before each use, so that an edit or a reset
// counts; while it could not be written, the own totals are ahead of it and
// are written again at each check until the file catches up.
void refreshCounters(const Step& step) {
  if (!step.state.countersPending) {
    readCounters(step.config.counterFile, step.state.dropCount, step.state.downSeconds);
    return;
  }
  step.state.countersPending = !writeOwnCounters(step);
}

// How long a monitor may go without ending a check before -check calls it
// hung: three times the longer pause, and the longest the probes of one
// round can take (each ping line sends two requests pint apart and waits
// for the last reply; a family asks its fallback too, and at a drop its
// gateway, while the names of its targets are looked up).
double staleAfter(const Settings& settings) {
  const double pint = std::max(0.0, pintValue(settings));
  const double wait = replyWaitSeconds(settings);
  double probes = 0;
  for (const Family family : kFamilies)
    if (monitors(settings, family))
      probes += (settings.of(family).fallback.empty() ? 2 : 3) * (pint + wait);
  return 3.0 * std::max(settings.interval, settings.dinterval) + probes;
}

void noteRun(const FamilyConfig& config, const FamilyState& state, const Settings& settings) {
  RunRecord record;
  record.down = state.down;
  record.started = state.runStarted;
  record.downSince = state.down ? state.downSince : 0;
  record.downSeconds = state.runDownSeconds;
  record.startedSteady = state.runStartedSteady;
  record.downSinceSteady = state.down ? state.downSinceSteady : 0;
  record.staleAfter = staleAfter(settings);
  record.lastCheck = state.lastCheckSteady;
  writeRunRecord(config.runFile, record);
}

// What the family's hooks are told. A return's totals are the monitor's
// own, as last read from the counter file, with this drop added: the file
// is read again only after the hook, so that a hook may change it.
HookContext hookContext(const Step& step, bool up, int downTime) {
  HookContext context;
  context.family = familyDigit(step.config.family);
  context.up = up;
  context.target = step.config.target;
  context.downSince = step.state.downSince;
  context.cause = causeName(step.state.cause);
  context.gateway = step.state.gateway;
  if (up) {
    context.duration = downTime;
    context.drops = addSeconds(step.state.dropCount, 1);
    context.downTotal = addSeconds(step.state.downSeconds, downTime);
  }
  describeLastWindow(step.state.quality, &context);
  return context;
}

// Where the fault of the drop lies, decided before anything of it is
// written; a value when a stop signal came first, and then nothing is.
std::optional<LoopEnd> findCause(const Step& step, const ProbeLines& lines) {
  FamilyState& state = step.state;
  CauseFinding finding;
  if (std::optional<LoopEnd> end = decideCause(step.config, step.settings, lines, step.outside,
                                               state.knownInterface, state.probeOutput, &finding))
    return end;
  state.cause = finding.cause;
  state.gateway = finding.gateway;
  if (!finding.gateway.empty()) state.gatewayUp = finding.gatewayAnswered ? 1 : 0;
  return std::nullopt;
}

// The interface the probes leave by, as the routes show it while they
// work: at the start and at each return, not at every check.
void noteInterface(const Step& step) {
  noteProbeInterface(step.config, step.settings, step.outside, step.state.knownInterface);
}

// A signal that arrives during a hook is acted on at the next safe point,
// after the whole transition: a detach in the middle of it would leave two
// processes writing the same records.
std::optional<LoopEnd> recordFailedCheck(const Step& step, const ProbeLines& lines,
                                         const Moment& checkStarted) {
  const FamilyConfig& config = step.config;
  FamilyState& state = step.state;
  // Every failed check makes sure the log exists again, for example after
  // it was turned over during the drop.
  touchFile(config.logFile);
  refreshCounters(step);
  if (state.down) return std::nullopt;
  if (std::optional<LoopEnd> end = findCause(step, lines)) return end;

  appendFailedProbeRecord(step.monitor.backlog, config.family, config.errfile,
                          timeText(step.outside.now()),
                          std::string(state.probeOutput.text, state.probeOutput.length));
  // The line was already gone when the failing check began; a check takes
  // seconds, and its end would date the outage late. The hook is told
  // when that was.
  state.downSince = checkStarted.wall;
  state.downSinceSteady = checkStarted.steady;
  step.outside.hook(config.downHook, hookContext(step, false, 0));
  const std::string when = timeText(state.downSince);
  writeDownRecord(step.monitor.backlog, config, when);
  noteDownInHistory(step, checkStarted);
  writeSnapshot(step, true, when);
  state.down = true;
  noteRun(config, state, step.settings);
  announceChange(step.console, config.family, true, when, 0);
  return std::nullopt;
}

struct OutageEnd {
  Moment at;
  std::string when;
  int downTime = 0;
  std::string answeredBy;  // the target that answered; empty when the machine slept
};

// Ends the outage at the moment given: when the probe that got its answer
// began, or when the machine fell asleep. A step of the wall clock during
// the outage moves neither end of it.
OutageEnd endOutage(const Step& step, const Moment& answered) {
  const double elapsed = answered.steady - step.state.downSinceSteady;
  OutageEnd end;
  end.downTime = addSeconds(0, elapsed > 0 ? static_cast<int64_t>(elapsed + 0.5) : 0);
  end.at = answered;
  end.when = timeText(answered.wall);
  return end;
}

// Writes the end of the outage, after the up hook: the counters as the
// file holds them now, this drop added; then the history's line, the log's
// record and the counter file, in that order. A crash between them never
// counts a drop the log does not show, and the history's line (with the
// totals) lets the next start write what was lost.
void writeOutageEnd(const Step& step, const OutageEnd& end) {
  const FamilyConfig& config = step.config;
  FamilyState& state = step.state;
  refreshCounters(step);
  state.dropCount = addSeconds(state.dropCount, 1);
  state.downSeconds = addSeconds(state.downSeconds, end.downTime);
  ++state.runDrops;
  state.runDownSeconds = addSeconds(state.runDownSeconds, end.downTime);
  noteUpInHistory(step, end.at, end.downTime, end.answeredBy);
  writeUpRecord(step.monitor.backlog, config, end.when, end.downTime, state.downSeconds,
                state.runDrops);
  state.countersPending = !writeOwnCounters(step);
  ++state.uncounted.outages[indexOf(state.cause)];
  state.uncounted.seconds[indexOf(state.cause)] += end.downTime;
  state.causesPending = true;
  writeCauseCounts(step);
  writeSnapshot(step, false, end.when);
  state.down = false;
  noteRun(config, state, step.settings);
  announceChange(step.console, config.family, false, end.when, end.downTime);
  // Read again from the file at the next failed check, as the file may be
  // edited or reset meanwhile; kept while the file could not be written.
  if (!state.countersPending) state.downSeconds = 0;
}

void recordReturn(const Step& step, bool targetAnswered, const Moment& answered) {
  const FamilyConfig& config = step.config;
  OutageEnd end = endOutage(step, answered);
  end.answeredBy = targetAnswered ? config.target : config.fallback;
  const HookContext context = hookContext(step, true, end.downTime);
  if (targetAnswered) {
    const bool announcesFirst = kAnnouncesBeforeUpHook[indexOf(config.family)];
    ringReturnBell(step.console);
    if (!announcesFirst) step.outside.hook(config.upHook, context);
    sayCheckLine(step.console, "Got ICMP reply from " + config.target + ".. Connection available!");
    if (announcesFirst) step.outside.hook(config.upHook, context);
  } else {
    step.outside.hook(config.upHook, context);
    sayCheckLine(step.console, config.fallback + " replies. Connection back up!");
    ringReturnBell(step.console);
  }
  writeOutageEnd(step, end);
  noteInterface(step);
}

// A suspend shorter than this is not told from the jitter of the clocks.
const double kSleepSeconds = 5;

// The machine slept during a pause. Nobody knows the line's state while it
// slept: an open outage ends when the sleep began, with no hook and a
// note, and the first failed check after waking must be confirmed.
void noteSleep(const Step& step, const Moment& fellAsleep, double slept) {
  step.state.awaitingConfirmation = false;
  step.state.confirmAfterSleep = true;
  if (!step.state.down) return;
  writeOutageEnd(step, endOutage(step, fellAsleep));
  writeSleepNote(step.monitor.backlog, step.config, static_cast<int>(slept + 0.5));
}

Step stepOf(Family family, Monitor& monitor, const Settings& settings, const Outside& outside) {
  return {settings.of(family), monitor.of(family), monitor, settings, outside,
          consoleOf(settings)};
}

// What the check's outcome changes in the family's state.
// A value when a stop signal ended the decision of a drop's cause.
std::optional<LoopEnd> actOnCheck(const Step& step, const ProbeLines& lines,
                                  const FamilyCheck& check, const Moment& checkStarted) {
  FamilyState& state = step.state;
  switch (check.outcome) {
    case ProbeOutcome::ended: return std::nullopt;
    case ProbeOutcome::answered:
      state.confirmAfterSleep = state.awaitingConfirmation = false;
      if (state.down) recordReturn(step, true, checkStarted);
      return std::nullopt;
    case ProbeOutcome::fallbackAnswered:
      state.confirmAfterSleep = state.awaitingConfirmation = false;
      if (!state.down) {
        sayCheckLine(step.console, "Got reply from " + step.config.fallback);
        return std::nullopt;
      }
      recordReturn(step, false, check.fallbackStarted);
      return std::nullopt;
    case ProbeOutcome::unanswered:
      if (!state.down && state.confirmAfterSleep) {
        // A machine that has just woken may not have its network back yet:
        // one more check decides.
        state.confirmAfterSleep = false;
        state.awaitingConfirmation = true;
        state.firstFailure = checkStarted;
        sayCheckLine(step.console,
                     "The machine has just woken up; checking again before declaring a drop");
        return std::nullopt;
      }
      if (state.awaitingConfirmation) {
        state.awaitingConfirmation = false;
        return recordFailedCheck(step, lines, state.firstFailure);
      }
      return recordFailedCheck(step, lines, checkStarted);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LoopEnd> stepFamily(Family family, Monitor& monitor, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside) {
  const Step step = stepOf(family, monitor, settings, outside);
  FamilyState& state = step.state;
  // What a full disk held back is written at the first check that can.
  flushBacklog(monitor.backlog);
  if (state.countersPending && !state.down) refreshCounters(step);
  if (state.causesPending) writeCauseCounts(step);
  const Moment checkStarted{outside.now(), outside.steady()};
  const FamilyCheck check =
      checkFamily(step.config, commands.of(family), step.console, outside, state.probeOutput);
  if (check.outcome == ProbeOutcome::ended) return check.end;
  // A drop's gateway probe adds its output to the check's for the
  // failed-probe record; it is no sample of the line to the targets.
  const size_t probed = state.probeOutput.length;
  const std::optional<LoopEnd> end = actOnCheck(step, commands.of(family), check, checkStarted);
  noteLineQuality(step, probed);
  return end;
}

void beginRunRecords(Monitor& monitor, const Settings& settings, time_t now, double steady) {
  for (const Family family : kFamilies) {
    const FamilyConfig& config = settings.of(family);
    if (!monitors(settings, family)) {
      removeRunRecord(config.runFile);
      continue;
    }
    FamilyState& state = monitor.of(family);
    state.runStarted = now;
    // Until its first check ends, the run's start is the family's last
    // sign of life.
    state.runStartedSteady = state.lastCheckSteady = steady;
    noteRun(config, state, settings);
  }
}

bool recordHistoryStart(Monitor& monitor, const Settings& settings, time_t now, double steady) {
  HistoryEvent event;
  event.time = now;
  event.kind = HistoryKind::start;
  event.hasMono = true;
  std::string targets;
  for (const Family family : kFamilies) {
    if (!monitors(settings, family)) continue;
    event.watches[indexOf(family)] = true;
    const FamilyConfig& config = settings.of(family);
    for (const std::string* target : {&config.target, &config.fallback})
      if (!target->empty()) targets += (targets.empty() ? "" : ",") + *target;
  }
  event.target = targets;
  monitor.history = settings.historyFile;
  monitor.historySteady = steady;
  // The windows of line quality count from the history's start.
  for (const Family family : kFamilies)
    if (monitors(settings, family)) openLineQuality(&monitor.of(family).quality, steady);
  return appendHistoryEvent(monitor.backlog, monitor.history, event);
}

bool recordHistoryStop(Monitor& monitor, time_t now, double steady, const char* signalName) {
  if (monitor.history.empty()) return false;
  HistoryEvent event;
  event.kind = HistoryKind::stop;
  event.signal = signalName;
  const std::string path = monitor.history;
  monitor.history.clear();
  // What the windows going on measured is written before the stop.
  for (const Family family : kFamilies) noteQualityWindowEnd(monitor, family, path, {now, steady});
  noteInHistory(monitor, path, event, {now, steady});
  return monitor.backlog.waiting.count(path) == 0;
}

void sayBacklogNotices(Monitor& monitor) {
  for (const std::string& notice : takeBacklogNotices(monitor.backlog)) std::cerr << notice;
  std::cerr << std::flush;
}

LoopEnd monitorLoop(Monitor& monitor, const Settings& settings, const ProbeCommands& commands,
                    const Outside& outside) {
  CheckMetrics metrics;
  const Outside timed = timingProbes(outside, settings, metrics);
  for (const Family family : kFamilies)
    if (monitors(settings, family)) noteInterface(stepOf(family, monitor, settings, outside));
  double lastAlive = outside.steady();
  for (;;) {
    for (const Family family : kFamilies) {
      if (!monitors(settings, family)) continue;
      if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
      std::optional<LoopEnd> end = stepFamily(family, monitor, settings, commands, timed);
      sayBacklogNotices(monitor);
      if (end) return *end;
      monitor.of(family).lastCheckSteady = outside.steady();
      markRunChecked(settings.of(family).runFile, monitor.of(family).lastCheckSteady);
      publishCheck(family, monitor.families, settings, outside, metrics);
    }
    bool checkSoon = false;
    for (const FamilyState& state : monitor.families)
      checkSoon = checkSoon || state.down || state.awaitingConfirmation;
    const Moment paused{outside.now(), outside.steady()};
    const int seconds = checkSoon ? settings.dinterval : settings.interval;
    noteAlive(monitor, lastAlive, seconds, settings, outside);
    const double slept = outside.pause(seconds);
    if (slept >= kSleepSeconds) {
      for (const Family family : kFamilies)
        if (monitors(settings, family))
          noteSleep(stepOf(family, monitor, settings, outside), paused, slept);
      // The windows of line quality end when the machine fell asleep; the
      // next ones begin once it is awake.
      for (const Family family : kFamilies) {
        if (!monitors(settings, family)) continue;
        noteQualityWindowEnd(monitor, family, settings.historyFile, paused);
        openLineQuality(&monitor.of(family).quality, outside.steady());
      }
      noteSleepInHistory(monitor, paused, slept, settings);
      sayBacklogNotices(monitor);
    }
    if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
  }
}
