#include "monitor/monitor_loop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <iostream>

#include "control/signals.h"
#include "logs/log_files.h"
#include "monitor/clock.h"
#include "monitor/event_records.h"
#include "monitor/state_files.h"

extern char** environ;

namespace {

// Like system(), but the monitor keeps its own signal handling while the
// hook runs: system() ignores SIGINT and SIGQUIT in the caller meanwhile,
// so an interrupt that arrived during a long hook was lost. The signal is
// noted as usual and acted on at the next safe point.
int runShellCommand(const char* command) {
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t child;
  if (posix_spawn(&child, shell, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

}  // namespace

int (*runHook)(const char* command) = runShellCommand;

namespace {

// The settings one family's step works with.
struct FamilyView {
  int family;
  const std::string& target;
  const std::string& fallback;
  const std::string& logFile;
  const std::string& errfile;
  const std::string& counterFile;
  const std::string& downHook;
  const std::string& upHook;
  Snapshot downSnapshot;
  Snapshot upSnapshot;
};

FamilyView viewOf(int family, const Settings& s) {
  if (family == 4)
    return {4, s.ip, s.fbip, s.logFile, s.errfile, s.totFile,
            s.cmd4dn, s.cmd4up, Snapshot::ipv4Down, Snapshot::ipv4Up};
  return {6, s.ip6, s.fbip6, s.logFile6, s.errfile6, s.tot6File,
          s.cmd6dn, s.cmd6up, Snapshot::ipv6Down, Snapshot::ipv6Up};
}

// Durations and totals are 32-bit on disk and in the records; a sum that
// leaves that range wraps instead of being undefined.
int addSeconds(int total, int64_t seconds) {
  return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(seconds));
}

void recordFailedCheck(const FamilyView& view, FamilyState& state, const Settings& settings) {
  // Every failed check makes sure the log exists again, for example after
  // it was turned over during the drop.
  appendToFile(view.logFile, "");
  readCounters(view.counterFile, state.dropCount, state.downSeconds);
  if (state.down) return;

  appendFailedProbeRecord(view.family, view.errfile, state.probeOutput);
  runHook(view.downHook.c_str());
  state.downSince = currentTime();
  const std::string when = timeText(state.downSince);
  writeDownRecord(view.family, when, settings);
  writeStatusSnapshot(view.downSnapshot, when, settings);
  state.down = true;
}

void recordReturn(const FamilyView& view, FamilyState& state, const Settings& settings,
                  bool targetAnswered) {
  if (!settings.nobeep) std::cout << "\a \a \a" << std::endl;
  if (targetAnswered) {
    // IPv4 announces the return before its hook, IPv6 after it.
    if (view.family == 6) runHook(view.upHook.c_str());
    std::cout << "Got ICMP reply from " << view.target << ".. Connection available!"
              << std::endl;
    if (view.family == 4) runHook(view.upHook.c_str());
  }
  const int downTime = addSeconds(0, currentTime() - state.downSince);
  readCounters(view.counterFile, state.dropCount, state.downSeconds);
  const int total = addSeconds(state.downSeconds, downTime);
  writeCounters(view.family, view.counterFile, addSeconds(state.dropCount, 1), total);
  const std::string when = timeText(currentTime());
  ++state.runDrops;
  writeUpRecord(view.family, when, downTime, total, state.runDrops, settings);
  writeStatusSnapshot(view.upSnapshot, when, settings);
  state.down = false;
  state.downSeconds = 0;
}

}  // namespace

void stepFamily(int family, FamilyState& state, const Settings& settings,
                const ProbeCommands& commands) {
  const FamilyView view = viewOf(family, settings);
  switch (checkFamily(family, settings, commands, state.probeOutput)) {
    case ProbeOutcome::answered:
      if (state.down) recordReturn(view, state, settings, true);
      break;
    case ProbeOutcome::fallbackAnswered:
      if (!state.down) {
        std::cout << "Got reply from " << view.fallback << std::endl;
        break;
      }
      runHook(view.upHook.c_str());
      std::cout << view.fallback << " replies. Connection back up!" << std::endl;
      recordReturn(view, state, settings, false);
      break;
    case ProbeOutcome::unanswered:
      recordFailedCheck(view, state, settings);
      break;
  }
}

void monitorLoop(const Settings& settings, const ProbeCommands& commands, FamilyState& ipv4,
                 FamilyState& ipv6) {
  const bool checkIpv4 = settings.ipv4Enabled && settings.family != 6;
  const bool checkIpv6 = settings.ipv6Enabled && settings.family != 4;
  for (;;) {
    if (checkIpv4) stepFamily(4, ipv4, settings, commands);
    if (checkIpv6) stepFamily(6, ipv6, settings, commands);
    pauseFor(ipv4.down || ipv6.down ? settings.dinterval : settings.interval);
  }
}
