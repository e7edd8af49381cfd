#include "monitor/cycle.h"

#include <cstdint>
#include <iostream>

#include "base/files.h"
#include "base/time_text.h"
#include "config/family.h"
#include "store/counter_file.h"
#include "store/failed_probe_file.h"
#include "store/history.h"
#include "store/log_file.h"
#include "store/status_file.h"

namespace {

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

void noteUpInHistory(const FamilyTraits& traits, time_t when, int downTime, bool targetAnswered,
                     const Settings& settings) {
  HistoryEvent event;
  event.time = when;
  event.kind = HistoryKind::up;
  event.family = traits.family;
  event.seconds = downTime > 0 ? downTime : 0;
  event.target = targetAnswered ? settings.*traits.target : settings.*traits.fallback;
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

// A signal that arrives during a hook is acted on at the next safe point,
// after the whole transition: a detach in the middle of it would leave two
// processes writing the same records.
void recordFailedCheck(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                       const Outside& outside) {
  // Every failed check makes sure the log exists again, for example after
  // it was turned over during the drop.
  touchFile(settings.*traits.logFile);
  refreshCounters(traits, state, settings);
  if (state.down) return;

  appendFailedProbeRecord(traits.family, settings.*traits.errfile, timeText(outside.now()),
                          std::string(state.probeOutput.text, state.probeOutput.length));
  outside.hook(settings.*traits.downHook);
  state.downSince = outside.now();
  state.downSinceSteady = outside.steady();
  const std::string when = timeText(state.downSince);
  writeDownRecord(traits.family, when, settings);
  noteDownInHistory(traits, state.downSince, settings);
  writeStatusSnapshot(traits.family, true, when, settings);
  state.down = true;
}

void recordReturn(const FamilyTraits& traits, FamilyState& state, const Settings& settings,
                  const Outside& outside, bool targetAnswered) {
  if (!settings.nobeep) std::cout << "\a \a \a" << std::endl;
  if (targetAnswered) {
    const std::string& upHook = settings.*traits.upHook;
    if (!traits.announcesBeforeUpHook) outside.hook(upHook);
    std::cout << "Got ICMP reply from " << settings.*traits.target << ".. Connection available!"
              << std::endl;
    if (traits.announcesBeforeUpHook) outside.hook(upHook);
  }
  // A step of the wall clock during the outage moves neither end of it.
  const double elapsed = outside.steady() - state.downSinceSteady;
  const int downTime = addSeconds(0, elapsed > 0 ? static_cast<int64_t>(elapsed + 0.5) : 0);
  refreshCounters(traits, state, settings);
  state.dropCount = addSeconds(state.dropCount, 1);
  state.downSeconds = addSeconds(state.downSeconds, downTime);
  const std::string when = timeText(outside.now());
  ++state.runDrops;
  // The record comes first: a crash between the two may lose a count but
  // never counts a drop the log does not show.
  writeUpRecord(traits.family, when, downTime, state.downSeconds, state.runDrops, settings);
  noteUpInHistory(traits, outside.now(), downTime, targetAnswered, settings);
  state.countersPending =
      !writeCounters(settings.*traits.counterFile, state.dropCount, state.downSeconds);
  writeStatusSnapshot(traits.family, false, when, settings);
  state.down = false;
  // Read again from the file at the next failed check, as the file may be
  // edited or reset meanwhile; kept while the file could not be written.
  if (!state.countersPending) state.downSeconds = 0;
}

}  // namespace

std::optional<LoopEnd> stepFamily(Family family, FamilyState& state, const Settings& settings,
                                  const ProbeCommands& commands, const Outside& outside) {
  const FamilyTraits& traits = traitsOf(family);
  // What a full disk held back is written at the first check that can.
  flushWaitingRecords();
  if (state.countersPending && !state.down) refreshCounters(traits, state, settings);
  std::optional<LoopEnd> end;
  if (probeTarget(family, commands, settings, outside, state.probeOutput, &end)) {
    if (state.down) recordReturn(traits, state, settings, outside, true);
    return std::nullopt;
  }
  if (end) return end;
  // Nothing is open between the two probes: the place to act on a signal
  // that came during the first.
  if ((end = outside.safePoint())) return end;
  switch (probeFallback(family, commands, settings, outside, state.probeOutput, &end)) {
    case ProbeOutcome::fallbackAnswered:
      if (!state.down) {
        std::cout << "Got reply from " << settings.*traits.fallback << std::endl;
        return std::nullopt;
      }
      outside.hook(settings.*traits.upHook);
      std::cout << settings.*traits.fallback << " replies. Connection back up!" << std::endl;
      recordReturn(traits, state, settings, outside, false);
      return std::nullopt;
    case ProbeOutcome::unanswered:
      if (end) return end;
      recordFailedCheck(traits, state, settings, outside);
      return std::nullopt;
    case ProbeOutcome::answered: break;
  }
  return std::nullopt;
}

LoopEnd monitorLoop(const Settings& settings, const ProbeCommands& commands, FamilyState& ipv4,
                    FamilyState& ipv6, const Outside& outside) {
  double lastAlive = outside.steady();
  for (;;) {
    for (const Family family : kFamilies) {
      if (!monitors(settings, family)) continue;
      if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
      FamilyState& state = family == Family::ipv4 ? ipv4 : ipv6;
      if (std::optional<LoopEnd> end = stepFamily(family, state, settings, commands, outside))
        return *end;
    }
    const int pause = ipv4.down || ipv6.down ? settings.dinterval : settings.interval;
    noteAlive(lastAlive, pause, settings, outside);
    outside.pause(pause);
    if (std::optional<LoopEnd> end = outside.safePoint()) return *end;
  }
}
