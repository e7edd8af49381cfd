#include "monitor/cycle.h"

#include <cstdint>

#include "base/files.h"
#include "base/time_text.h"
#include "config/family.h"
#include "monitor/console.h"
#include "monitor/check_metrics.h"
#include "store/counter_file.h"
#include "store/failed_probe_file.h"
#include "store/history.h"
#include "store/log_file.h"
#include "store/run_file.h"
#include "store/status_file.h"

namespace {

// A moment on both clocks: the wall clock for the times written, the
// steady one for durations.
struct Moment {
  time_t wall;
  double steady;
};

// Durations and totals are 32-bit on disk and in the records; a sum that
// leaves that range wraps instead of being undefined.
int addSeconds(int total, int64_t seconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(seconds));
}

// The history's lines of a change of state, beside the log records.
void noteDownInHistory(const FamilyTraits& traits, time_t when, const Settings& settings) {
  HistoryEvent event;
  event.time = when;
  event.kind = HistoryKind::down;
  event.family = traits.family;
  event.target = settings.*traits.target;
  event.fallbackAsked = !(settings.*traits.fallback).empty();
  appendHistoryEvent(settings.historyFile, event);
}

void noteUpInHistory(const FamilyTraits& traits, time_t when, int downTime,
                     const std::string& answeredBy, const Settings& settings) {
  HistoryEvent event;
  event.time = when;
  event.kind = HistoryKind::up;
  event.family = traits.family;
  event.seconds = downTime > 0 ? downTime : 0;
  // Nobody answered an outage that a sleep of the machine ended.
  event.target = answeredBy.empty() ? "-" : answeredBy;
  appendHistoryEvent(settings.historyFile, event);
}

// The machine slept from when for the seconds given: time nobody watched.
void noteSleepInHistory(time_t when, double slept, const Settings& settings) {
  HistoryEvent event;
  event.time = when;
  event.kind = HistoryKind::sleep;
  event.seconds = static_cast<long long>(slept + 0.5);
  appendHistoryEvent(settings.historyFile, event);
}

// A heartbeat, so that the monitored time is known to within ten minutes
// after a power cut: written when the next one would come later than
// that, the coming pause counted.
const double kAliveEvery = 600;

void noteAlive(double& lastAlive, int pause, const Settings& settings, const Outside& outside) {
  if (outside.steady() - lastAlive + pause < kAliveEvery) return;
  HistoryEvent event;
  event.time = outside.now();
  event.kind = HistoryKind::alive;
  appendHistoryEvent(settings.historyFile, event);
  lastAlive = outside.steady();
}

// The counter file is read before each use, so that an edit or a reset
// counts; while it could not be written, the own totals are ahead of it and
// are written again at each check until the file catches up.
void refreshCounters(const FamilyTraits& traits, FamilyState& state, const Settings& settings) {
  if (!state.countersPending) {
    readCounters(settings.*traits.counterFile, state.dropCount, state.downSeconds);
    return;
  }
  state.countersPending =
      !retryCounters(settings.*traits.counterFile, state.dropCount, state.downSeconds);
}

void noteRun(Family family, const FamilyState& state, const Settings& settings) {
  RunRecord record;
  record.down = state.down;
  record.started = state.runStarted;
  record.downSince = state.down ? state.downSince : 0;
  record.downSeconds = state.runDownSeconds;
  writeRunRecord(runFileOf(settings, family), record);
}

// What the family's hooks are told; for a return, after endOutage.
HookContext hookContext(const FamilyTraits& traits, const FamilyState& state,
                        const Settings& settings, bool up, int downTime) {
  HookContext context;
  context.family = traits.digit;
  context.up = up;
  context.target = settings.*traits.target;
  context.downSince = state.downSince;
  if (up) {
    context.duration = downTime;
    context.drops = state.dropCount;
    context.downTotal = state.downSeconds;
  }
  return context;
}

// A signal that arrives during a hook is acted on at the next safe point,
// after the whole transition: a detach in the middle of it would leave two
// processes writing the same records.
void recordFailedCheck(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                       const Outside& outside, const Moment& checkStarted) {
  // Every failed check makes sure the log exists again, for example after
  // it was turned over during the drop.
  touchFile(settings.*traits.logFile);
  refreshCounters(traits, state, settings);
  if (state.down) return;

  appendFailedProbeRecord(traits.family, settings.*traits.errfile, timeText(outside.now()),
                          std::string(state.probeOutput.text, state.probeOutput.length));
  // The line was already gone when the failing check began; a check takes
  // seconds, and its end would date the outage late. The hook is told
  // when that was.
  state.downSince = checkStarted.wall;
  state.downSinceSteady = checkStarted.steady;
  outside.hook(settings.*traits.downHook, hookContext(traits, state, settings, false, 0));
  const std::string when = timeText(state.downSince);
  writeDownRecord(traits.family, when, settings);
  noteDownInHistory(traits, state.downSince, settings);
  writeStatusSnapshot(traits.family, true, when, settings);
  state.down = true;
  noteRun(traits.family, state, settings);
  announceChange(settings, traits.family, true, when, 0);
}

struct OutageEnd {
  time_t wall = 0;
  std::string when;
  int downTime = 0;
  std::string answeredBy;  // the target that answered; empty when the machine slept
};

// Ends the outage at the moment given: when the probe that got its answer
// began, or when the machine fell asleep. Its length and the totals are
// taken first, so that the up hook can be told them. A step of the wall
// clock during the outage moves neither end of it.
OutageEnd endOutage(FamilyState& state, const FamilyTraits& traits, const Settings& settings,
                    const Moment& answered) {
  const double elapsed = answered.steady - state.downSinceSteady;
  OutageEnd end;
  end.downTime = addSeconds(0, elapsed > 0 ? static_cast<int64_t>(elapsed + 0.5) : 0);
  end.wall = answered.wall;
  end.when = timeText(answered.wall);
  refreshCounters(traits, state, settings);
  state.dropCount = addSeconds(state.dropCount, 1);
  state.downSeconds = addSeconds(state.downSeconds, end.downTime);
  ++state.runDrops;
  state.runDownSeconds = addSeconds(state.runDownSeconds, end.downTime);
  return end;
}

// Writes the end of the outage: the record first, so that a crash between
// the two may lose a count but never counts a drop the log does not show.
void writeOutageEnd(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                    const OutageEnd& end) {
  writeUpRecord(traits.family, end.when, end.downTime, state.downSeconds, state.runDrops,
                settings);
  noteUpInHistory(traits, end.wall, end.downTime, end.answeredBy, settings);
  state.countersPending =
      !writeCounters(settings.*traits.counterFile, state.dropCount, state.downSeconds);
  writeStatusSnapshot(traits.family, false, end.when, settings);
  state.down = false;
  noteRun(traits.family, state, settings);
  announceChange(settings, traits.family, false, end.when, end.downTime);
  // Read again from the file at the next failed check, as the file may be
  // edited or reset meanwhile; kept while the file could not be written.
  if (!state.countersPending) state.downSeconds = 0;
}

void recordReturn(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                  const Outside& outside, bool targetAnswered, const Moment& answered) {
  OutageEnd end = endOutage(state, traits, settings, answered);
  end.answeredBy = targetAnswered ? settings.*traits.target : settings.*traits.fallback;
  const HookContext context = hookContext(traits, state, settings, true, end.downTime);
  const std::string& upHook = settings.*traits.upHook;
  if (targetAnswered) {
    ringReturnBell(settings);
    if (!traits.announcesBeforeUpHook) outside.hook(upHook, context);
    sayCheckLine(settings, "Got ICMP reply from " + settings.*traits.target +
                               ".. Connection available!");
    if (traits.announcesBeforeUpHook) outside.hook(upHook, context);
  } else {
    outside.hook(upHook, context);
    sayCheckLine(settings, settings.*traits.fallback + " replies. Connection back up!");
    ringReturnBell(settings);
  }
  writeOutageEnd(traits, state, settings, end);
}

// An outage across a sleep of the machine ends when the sleep began, with
// no hook: nobody knows what the line did meanwhile.
void closeOutage(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                 const Moment& fellAsleep) {
  writeOutageEnd(traits, state, settings, endOutage(state, traits, settings, fellAsleep));
}

// A suspend shorter than this is not told from the jitter of the clocks.
const double kSleepSeconds = 5;

// The machine slept during a pause. Nobody knows the line's state while it
// slept: an open outage ends when the sleep began, with a note, and the
// first failed check after waking must be confirmed.
void noteSleep(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
               const Moment& fellAsleep, double slept) {
  state.awaitingConfirmation = false;
  state.confirmAfterSleep = true;
  if (!state.down) return;
  closeOutage(traits, state, settings, fellAsleep);
  writeSleepNote(traits.family, static_cast<int>(slept + 0.5), settings);
}

}  // namespace

std::optional<LoopEnd> stepFamily(Family family, FamilyState& state, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside) {
  const FamilyTraits& traits = traitsOf(family);
  // What a full disk held back is written at the first check that can.
  flushWaitingRecords();
  if (state.countersPending && !state.down) refreshCounters(traits, state, settings);
  std::optional<LoopEnd> end;
  const Moment checkStarted{outside.now(), outside.steady()};
  if (probeTarget(family, commands, settings, outside, state.probeOutput, &end)) {
    state.confirmAfterSleep = state.awaitingConfirmation = false;
    if (state.down) recordReturn(traits, state, settings, outside, true, checkStarted);
    return std::nullopt;
  }
  if (end) return end;
  // Nothing is open between the two probes: the place to act on a signal
  // that came during the first.
  if ((end = outside.safePoint())) return end;
  const Moment fallbackStarted{outside.now(), outside.steady()};
  switch (probeFallback(family, commands, settings, outside, state.probeOutput, &end)) {
    case ProbeOutcome::fallbackAnswered:
      state.confirmAfterSleep = state.awaitingConfirmation = false;
      if (!state.down) {
        sayCheckLine(settings, "Got reply from " + settings.*traits.fallback);
        return std::nullopt;
      }
      recordReturn(traits, state, settings, outside, false, fallbackStarted);
      return std::nullopt;
    case ProbeOutcome::unanswered:
      if (end) return end;
      if (!state.down && state.confirmAfterSleep) {
        // A machine that has just woken may not have its network back yet:
        // one more check decides.
        state.confirmAfterSleep = false;
        state.awaitingConfirmation = true;
        state.firstFailureWall = checkStarted.wall;
        state.firstFailureSteady = checkStarted.steady;
        sayCheckLine(settings,
                     "The machine has just woken up; checking again before declaring a drop");
        return std::nullopt;
      }
      if (state.awaitingConfirmation) {
        state.awaitingConfirmation = false;
        recordFailedCheck(traits, state, settings, outside,
                          {state.firstFailureWall, state.firstFailureSteady});
        return std::nullopt;
      }
      recordFailedCheck(traits, state, settings, outside, checkStarted);
      return std::nullopt;
    case ProbeOutcome::answered: break;
  }
  return std::nullopt;
}

void beginRunRecords(const Settings& settings, FamilyState& ipv4, FamilyState& ipv6, time_t now) {
  for (const Family family : kFamilies) {
    if (!monitors(settings, family)) {
      removeRunRecord(runFileOf(settings, family));
      continue;
    }
    FamilyState& state = family == Family::ipv4 ? ipv4 : ipv6;
    state.runStarted = now;
    noteRun(family, state, settings);
  }
}

LoopEnd monitorLoop(const Settings& settings, const ProbeCommands& commands, FamilyState& ipv4,
                    FamilyState& ipv6, const Outside& outside) {
  CheckMetrics metrics;
  const Outside timed = timingProbes(outside, settings, metrics);
  double lastAlive = outside.steady();
  for (;;) {
    for (const Family family : kFamilies) {
      if (!monitors(settings, family)) continue;
      if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
      FamilyState& state = family == Family::ipv4 ? ipv4 : ipv6;
      if (std::optional<LoopEnd> end = stepFamily(family, state, settings, commands, timed))
        return *end;
      publishCheck(family, ipv4, ipv6, settings, outside, metrics);
    }
    const bool checkSoon = ipv4.down || ipv6.down || ipv4.awaitingConfirmation ||
                           ipv6.awaitingConfirmation;
    const Moment paused{outside.now(), outside.steady()};
    const int seconds = checkSoon ? settings.dinterval : settings.interval;
    noteAlive(lastAlive, seconds, settings, outside);
    const double slept = outside.pause(seconds);
    if (slept >= kSleepSeconds) {
      for (const Family family : kFamilies) {
        if (!monitors(settings, family)) continue;
        noteSleep(traitsOf(family), family == Family::ipv4 ? ipv4 : ipv6, settings, paused,
                  slept);
      }
      noteSleepInHistory(paused.wall, slept, settings);
    }
    if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
  }
}
