// What the monitor needs from the world around it: the shell that runs its
// probes, the hooks, the clock, the pause and the safe point at which
// signals are acted on. main wires the real ones (control/); tests pass
// their own.
#ifndef KELVO_MONITOR_OUTSIDE_H
#define KELVO_MONITOR_OUTSIDE_H

#include <ctime>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/family.h"
#include "monitor/hook_context.h"
#include "platform/route.h"

// The text collected from one check's probes: at most 1023 characters, so
// that nothing is allocated or written past the end per check.
struct ProbeOutput {
  char text[1024] = {0};
  size_t length = 0;
};

// Appends text to the output, keeping what fits.
void appendOutput(ProbeOutput& output, const char* text, size_t length);

// One command line run through the shell.
struct ShellRun {
  bool started = true;  // false: no pipe to the shell could be opened
  int status = 0;       // the wait status, or -1 when it could not be had
  int error = 0;        // errno when not started or status is -1
  bool stopped = false;  // a stop signal ended the run before the program did
};

// A command line started to run beside others: its handle, or -1 with the
// errno of the pipe or the start that failed.
struct ShellStart {
  int handle = -1;
  int error = 0;
};

// A started command that has ended, with what its run gave. When a stop
// signal arrived instead, every command still running has been ended with
// its process group: handle is -1 and run.stopped is set.
struct ShellEnd {
  int handle = -1;
  ShellRun run;
};

// A moment on both clocks: the wall clock for the times written, the
// steady one for durations. exact is the wall clock with its fraction of a
// second, for the bounds of an outage's edges, where it was read.
struct Moment {
  time_t wall = 0;
  double steady = 0;
  double exact = 0;
};

// Why the monitoring cycle ended; main carries it out.
struct LoopEnd {
  enum class Kind {
    stopSignal,  // a stop signal arrived: the shutdown with its status
    fatal,       // the program's own fatal stop, with a system log message
    leave,       // this process handed the work on (a detach): end quietly
  };
  Kind kind = Kind::stopSignal;
  int signal = 0;
  const char* message = nullptr;
  int status = 0;
};

// What a name lookup with a time limit found.
struct Resolution {
  enum class Outcome {
    resolved,  // the name has an address of the family
    failed,    // it has none, or no answer came in time: text says which
    unasked,   // the lookup could not be made (no process for it)
    stopped,   // a stop signal ended the wait
  };
  Outcome outcome = Outcome::resolved;
  std::string text;
};

struct Outside {
  // Runs a command line through the shell and waits for it, appending what
  // it prints to output.
  std::function<ShellRun(const std::string& command, ProbeOutput& output)> shell;
  // Starts a command line that runs beside the others started, its output
  // appended to output (which must stay where it is until it has ended).
  std::function<ShellStart(const std::string& command, ProbeOutput& output)> startShell;
  // Waits until one of the started commands has ended; with none running,
  // handle is -1 at once. A stop signal ends them all (see ShellEnd).
  std::function<ShellEnd()> awaitShell;
  // Ends every started command still running, with its process group.
  std::function<void()> endShells;
  // Runs a hook through the shell, with the context in its environment,
  // and waits for it; its result is ignored.
  std::function<void(const std::string& command, const HookContext& context)> hook;
  std::function<time_t()> now;
  // The wall clock with its fraction of a second.
  std::function<double()> wallSeconds;
  // Seconds of a clock that wall-clock steps do not move: durations come
  // from it, the wall clock gives only the times written.
  std::function<double()> steady;
  // Waits the seconds, or less when a signal arrives, and returns how long
  // of that the machine was suspended.
  std::function<double(int seconds)> pause;
  // Acts on what signals asked for; a value when the cycle must end.
  std::function<std::optional<LoopEnd>()> safePoint;

  // The routing table, the interfaces and the name service, asked when a
  // drop is confirmed (and the routes on a return), to tell where the
  // fault lies; see platform/route.h. The family's default gateway: false
  // when the table cannot be read.
  std::function<bool(Family family, Gateway* gateway)> defaultGateway;
  // The interface the route to a numeric address leaves by; empty when no
  // route leads there or the table cannot be read.
  std::function<std::string(Family family, const std::string& address)> routeInterface;
  // False when the interfaces cannot be listed.
  std::function<bool(const std::string& name, Family family, InterfaceState* state)>
      interfaceState;
  // Looks the names up, all at once, and runs meanwhile while they wait;
  // then waits for their answers until the seconds given have passed since
  // they began. One Resolution per name, in order.
  std::function<std::vector<Resolution>(const std::vector<std::string>& hosts, Family family,
                                        double seconds, const std::function<void()>& meanwhile)>
      resolve;
};

#endif
