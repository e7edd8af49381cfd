// The monitoring cycle with its per-family up/down state machine.
#ifndef KELVO_MONITOR_MONITOR_LOOP_H
#define KELVO_MONITOR_MONITOR_LOOP_H

#include <ctime>

#include "config/settings.h"
#include "monitor/probe.h"

struct FamilyState {
  bool down = false;
  time_t downSince = 0;
  int dropCount = 0;
  int downSeconds = 0;
  int runDrops = 0;
  ProbeOutput probeOutput;
};

// Runs hooks through the shell; a seam so that tests can see them. The
// default runs the command with /bin/sh -c and waits for it, as system()
// does, but without ignoring signals meanwhile.
extern int (*runHook)(const char* command);

// One family step: the check and what its outcome changes. family is 4 or 6.
void stepFamily(int family, FamilyState& state, const Settings& settings,
                const ProbeCommands& commands);

// Never returns: the process ends through a signal or a fatal stop.
[[noreturn]] void monitorLoop(const Settings& settings, const ProbeCommands& commands,
                              FamilyState& ipv4, FamilyState& ipv6);

#endif
