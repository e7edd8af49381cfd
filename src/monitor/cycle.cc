#include "monitor/cycle.h"

#include <algorithm>
#include <cmath>
#include <csignal>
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
  // The readers skip a line whose mono lies before the line above it. The
  // families' probes run at once, so a later family's edge may lie a
  // second before what the earlier one wrote in the same round: it is
  // placed with it, which keeps its bound true and its line read.
  event.mono = std::max(event.mono, monitor.historyMono);
  monitor.historyMono = event.mono;
  appendHistoryEvent(monitor.backlog, path, event);
}

// The bound of an edge at the moment given: the wall clock of a moment
// known on the steady clock alone, counted back from when.
void noteBound(HistoryEvent& event, const Moment& when, bool known, double steady) {
  if (!known) return;
  const double exact = when.exact != 0 ? when.exact : static_cast<double>(when.wall);
  event.hasAfter = true;
  // Down to the millisecond, so that the bound stays one.
  event.afterMillis =
      static_cast<long long>(std::floor((exact - (when.steady - steady)) * 1000));
}

// The history's lines of a change of state, beside the log records.
void noteDownInHistory(const Step& step, const Moment& when) {
  HistoryEvent event;
  event.kind = HistoryKind::down;
  event.family = step.config.family;
  event.target = step.config.target;
  event.fallbackAsked = !step.config.fallback.empty();
  noteBound(event, when, step.state.replied, step.state.lastReply);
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
  noteBound(event, when, step.state.lost, step.state.lastLoss);
  noteInHistory(step.monitor, step.settings.historyFile, event, when);
}

// A check whose target was silent while its fallback answered: no outage,
// but a blip worth keeping.
void noteSilentInHistory(const Step& step, const FamilyCheck& check) {
  ++step.state.runSilences;
  HistoryEvent event;
  event.kind = HistoryKind::silent;
  event.family = step.config.family;
  event.target = step.config.target;
  event.seconds = static_cast<long long>(std::max(0.0, check.targetSilent) + 0.5);
  noteInHistory(step.monitor, step.settings.historyFile, event, check.started);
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
// its replies (the first bytes given of the output) go into the family's
// window.
void readLineQuality(const Step& step, size_t probed) {
  addProbeOutput(&step.state.quality, step.state.probeOutput.text, probed, step.outside.steady());
}

// A window that has lasted its seconds becomes a history line at the end
// of the round, after the lines of every family's check, which lie at
// moments of the round's probes: so the history stays in order. The
// windows end in the order of the families, as if their checks had run
// one after the other.
void noteQualityWindowsDue(Monitor& monitor, const Settings& settings, const Outside& outside,
                           const Family* families, size_t count) {
  const Moment now{outside.now(), outside.steady()};
  for (size_t i = 0; i < count; ++i)
    if (qualityWindowDue(monitor.of(families[i]).quality, now.steady,
                         qualityWindowSeconds(settings)))
      noteQualityWindowEnd(monitor, families[i], settings.historyFile, now);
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
  const Moment now = momentNow(outside);
  lastAlive = now.steady;
  noteInHistory(monitor, settings.historyFile, event, now);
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

// What the check's answers tell: the line was up when they came, and the
// requests that the answering probe lost before its first answer went out
// while the line may still have been down.
void noteAnswers(FamilyState& state, const FamilyCheck& check) {
  state.replied = true;
  state.lastReply = check.lastReply;
  if (check.lostFirst && (!state.lost || check.lastLostFirst > state.lastLoss)) {
    state.lost = true;
    state.lastLoss = check.lastLostFirst;
  }
}

// What the outcome of a check that ran to its end changes in the
// family's state. A value when a stop signal ended the decision of a
// drop's cause.
std::optional<LoopEnd> actOnCheck(const Step& step, const ProbeLines& lines,
                                  const FamilyCheck& check) {
  FamilyState& state = step.state;
  switch (check.outcome) {
    case ProbeOutcome::ended: return std::nullopt;
    case ProbeOutcome::answered:
      state.confirmAfterSleep = state.awaitingConfirmation = false;
      noteAnswers(state, check);
      if (state.down) recordReturn(step, true, check.answered);
      return std::nullopt;
    case ProbeOutcome::fallbackAnswered:
      state.confirmAfterSleep = state.awaitingConfirmation = false;
      noteAnswers(state, check);
      if (!state.down) {
        sayCheckLine(step.console, "Got reply from " + step.config.fallback);
        noteSilentInHistory(step, check);
        return std::nullopt;
      }
      recordReturn(step, false, check.answered);
      return std::nullopt;
    case ProbeOutcome::unanswered:
      // The start's bound is the reply before this check; the end's, the
      // last check that failed.
      state.lost = true;
      state.lastLoss = check.lastRequest;
      if (!state.down && state.confirmAfterSleep) {
        // A machine that has just woken may not have its network back yet:
        // one more check decides.
        state.confirmAfterSleep = false;
        state.awaitingConfirmation = true;
        state.firstFailure = check.started;
        sayCheckLine(step.console,
                     "The machine has just woken up; checking again before declaring a drop");
        return std::nullopt;
      }
      if (state.awaitingConfirmation) {
        state.awaitingConfirmation = false;
        return recordFailedCheck(step, lines, state.firstFailure);
      }
      return recordFailedCheck(step, lines, check.started);
  }
  return std::nullopt;
}

// One family's step once its probes have ended: what the outcome changes,
// then what the probes' output (the target's and the fallback's, in this
// family's own buffer whatever the other family's probes did) says of the
// line, before the family's metrics are published. A drop's gateway probe
// adds its output to the check's for the failed-probe record; it is no
// sample of the line to the targets. A value when a stop signal ended the
// decision of a drop's cause.
std::optional<LoopEnd> stepFamily(const Step& step, const ProbeLines& lines,
                                  const FamilyCheck& check) {
  const size_t probed = step.state.probeOutput.length;
  const std::optional<LoopEnd> end = actOnCheck(step, lines, check);
  readLineQuality(step, probed);
  return end;
}

// Hands a command that has ended to the family's check it belongs to.
void advanceProbes(FamilyProbe* probes, size_t count, const ShellEnd& ended,
                   const Outside& outside) {
  for (size_t i = 0; i < count; ++i)
    if (probes[i].phase != FamilyProbe::Phase::done && probes[i].handle == ended.handle)
      familyCommandEnded(probes[i], ended.run, outside);
}

// Runs a command of a family's step, the gateway probe of a drop, beside
// the round's probes still running: a later family whose target ends
// meanwhile asks its fallback at once, so that its times and its silent
// seconds stay its own. A stop signal ends them all.
ShellRun runBesideProbes(const std::string& command, ProbeOutput& output, FamilyProbe* probes,
                         size_t count, const Outside& outside) {
  ShellRun run;
  const ShellStart started = outside.startShell(command, output);
  if (started.handle < 0) {
    run.started = false;
    run.error = started.error;
    return run;
  }
  for (;;) {
    const ShellEnd ended = outside.awaitShell();
    if (ended.handle < 0) {
      run.stopped = true;
      return run;
    }
    if (ended.handle == started.handle) return ended.run;
    advanceProbes(probes, count, ended, outside);
  }
}

}  // namespace

// Every probe of the round starts at once; the families' steps follow in
// the order of the families, each as soon as its own probes have ended,
// while the later ones' probes may still run. What a later family has to
// say waits until the steps before it are out, so that the console reads
// as if the checks had run one after the other.
std::optional<LoopEnd> checkRound(Monitor& monitor, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside,
                                  CheckMetrics& metrics) {
  // What a full disk held back is written at the first check that can.
  flushBacklog(monitor.backlog);
  Family order[2];
  FamilyProbe probes[2];
  size_t count = 0;
  const double pint = pintValue(settings);
  for (const Family family : kFamilies) {
    if (!monitors(settings, family)) continue;
    const Step step = stepOf(family, monitor, settings, outside);
    if (step.state.countersPending && !step.state.down) refreshCounters(step);
    if (step.state.causesPending) writeCauseCounts(step);
    FamilyProbe& probe = probes[count];
    probe = familyProbe(step.config, commands.of(family), step.console, pint,
                        step.state.probeOutput);
    probe.holding = count > 0;
    order[count++] = family;
    startFamilyCheck(probe, outside);
    // A first family that cannot start ends the round before another begins.
    if (count == 1 && probe.check.outcome == ProbeOutcome::ended) break;
  }
  // The decision of a drop's cause runs within its family's step, before
  // the down hook. Its gateway probe runs beside the later families'
  // probes, which go on meanwhile. The lookups of the targets' names, made
  // while the gateway is probed, can outlast it when the name service is
  // silent: the round then waits at most the rest of the probes' reply
  // wait, once per outage, and a later family's probe that ends in that
  // time is taken up after it. Its start, and so the start of an outage,
  // is dated by its own probes all the same; only its fallback begins late.
  Outside beside = outside;
  beside.shell = [&probes, &count, &outside](const std::string& command, ProbeOutput& output) {
    return runBesideProbes(command, output, probes, count, outside);
  };
  for (size_t turn = 0; turn < count; ++turn) {
    FamilyProbe& probe = probes[turn];
    releaseProbeLines(probe);
    while (probe.phase != FamilyProbe::Phase::done) {
      const ShellEnd ended = outside.awaitShell();
      // A stop signal has ended every probe.
      if (ended.handle < 0) return stoppedEnd(outside);
      advanceProbes(probes, count, ended, outside);
    }
    if (probe.check.outcome == ProbeOutcome::ended) {
      // A fatal stop leaves no probe of a later family behind.
      outside.endShells();
      return probe.check.end;
    }
    const Family family = order[turn];
    if (std::optional<LoopEnd> end = stepFamily(stepOf(family, monitor, settings, beside),
                                                commands.of(family), probe.check)) {
      outside.endShells();
      return end;
    }
    sayBacklogNotices(monitor);
    monitor.of(family).lastCheckSteady = outside.steady();
    markRunChecked(settings.of(family).runFile, monitor.of(family).lastCheckSteady);
    metrics.probeSeconds = probe.check.probeSeconds;
    publishCheck(family, monitor.families, settings, outside, metrics);
  }
  noteQualityWindowsDue(monitor, settings, outside, order, count);
  return std::nullopt;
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
  monitor.historyMono = 0;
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
  for (const Family family : kFamilies)
    if (monitors(settings, family)) noteInterface(stepOf(family, monitor, settings, outside));
  double lastAlive = outside.steady();
  for (;;) {
    // Detach and stop are acted on around the round, when no probe runs:
    // a detach in the middle of it would leave the probes to a process
    // that cannot collect them.
    if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
    if (std::optional<LoopEnd> end = checkRound(monitor, settings, commands, outside, metrics))
      return *end;
    bool checkSoon = false;
    for (const FamilyState& state : monitor.families)
      checkSoon = checkSoon || state.down || state.awaitingConfirmation;
    const Moment paused = momentNow(outside);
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
