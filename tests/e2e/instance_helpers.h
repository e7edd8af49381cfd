// Helpers for end-to-end tests that need a running monitor: a quick
// configuration, a foreground instance, and a look at a process from
// outside through /proc.
#ifndef KELVO_TESTS_E2E_INSTANCE_HELPERS_H
#define KELVO_TESTS_E2E_INSTANCE_HELPERS_H

#include <sys/types.h>

#include <string>

#include "harness.h"

namespace e2e {

// Installs the fake ping and writes a configuration, by default one that
// checks 127.0.0.1 every second; returns its path.
std::string writeQuickConfig(Sandbox& sandbox, const std::string& content =
                                                   "ip=127.0.0.1\ninterval=1\n"
                                                   "dinterval=1\npint=0.2\n");

// Starts `kelvo -config <config> -nd` and waits until it has written its
// pid file and run its first probe. pid is -1 when it did not get there.
Process startForegroundInstance(Sandbox& sandbox, const std::string& config);

// Asks the instance to stop with SIGTERM (through signalOwn, so only a
// kelvo of this test) and waits until its pid file is gone; false when the
// file stays.
bool stopInstance(const Sandbox& sandbox, pid_t pid);

// The number on the last line of the pid file, 0 when there is none. It
// may be read while the monitor rewrites the file: compare it with a known
// id, and use waitForPidInFile to learn a new one.
pid_t pidInFile(const Sandbox& sandbox);

// True while the process exists and has not ended (a zombie has).
bool isRunning(pid_t pid);

// True when the process has descriptors 0, 1 and 2 open on /dev/null and
// besides them only its locked pid file: what a background process must
// hold, nothing of its caller's.
bool onlyDevNullAndPidFileOpen(pid_t pid, const std::string& pidFile);

// The number of probe commands the fake ping has recorded.
size_t probeCount(const Sandbox& sandbox);

bool endsWith(const std::string& text, const std::string& tail);

}  // namespace e2e

#endif
