// The child processes of a running instance, and the outside world the
// monitor is given: probes read through a pipe, hooks waited for, the
// system clock, the pause and the signal safe point.
#ifndef KELVO_CONTROL_CHILDREN_H
#define KELVO_CONTROL_CHILDREN_H

#include <functional>
#include <optional>
#include <string>

#include "config/settings.h"
#include "monitor/outside.h"

// Runs command through the shell with a read pipe, appending what it
// prints to output.
ShellRun runShellPipe(const std::string& command, ProbeOutput& output);

// Runs command with /bin/sh -c and waits for it, as system() does, but
// without ignoring SIGINT and SIGQUIT meanwhile: an interrupt that arrives
// during a long hook is noted and acted on at the next safe point. An
// empty command (a hook that is not set) starts no shell.
void runHookCommand(const std::string& command, const HookContext& context);

// The real world; safePoint acts on the signals (see shutdown.h).
Outside systemOutside(const std::function<std::optional<LoopEnd>()>& safePoint);

// verifyHost in a child process, so that a stop signal ends a slow
// resolver's wait at once; then false with an empty reason.
bool verifyHostInChild(const std::string& host, Family family, std::string* reason);

#endif
