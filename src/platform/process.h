// What differs between FreeBSD and Linux about processes and clocks; one
// source file per platform, chosen by the build.
#ifndef KELVO_PLATFORM_PROCESS_H
#define KELVO_PLATFORM_PROCESS_H

#include <sys/types.h>

#include <string>

// What the system tells about a process.
struct ProcessInfo {
  std::string name;  // the command name
  uid_t uid = 0;     // the real user id: whose process it is, not its rights
  bool zombie = false;
};

// False when there is no such process or it cannot be read.
bool processInfo(pid_t pid, ProcessInfo* info);

// The command name of a running process; false when there is no such
// process or it cannot be read.
bool processCommandName(pid_t pid, std::string* name);

// Closes every descriptor of the process but keep (-1: none), which a
// background instance needs for the lock on its pid file.
void closeAllDescriptors(int keep);

// Seconds of a clock that neither a step of the wall clock nor a suspend
// of the machine moves, the same on FreeBSD and on Linux: the durations of
// outages are taken from it, and time the machine slept is no time the
// line was down. A sleep during a pause is found by suspendedSeconds, and
// the cycle ends an open outage when the sleep began.
double steadySeconds();

// Seconds the machine has been suspended since it booted, as far as the
// system tells; what matters is how much it grows across a pause. A step
// of the wall clock does not move it on Linux; see the FreeBSD file for
// what does there.
double suspendedSeconds();

// The ping option that limits the wait for each reply to the given whole
// seconds, with a blank before it.
std::string replyWaitOption(const std::string& seconds);

// The sequence number that ping gives the first echo request of a run:
// the moment each request went out follows from it and the interval.
long long firstPingSequence();

// The longest single argument a program may be given, such as the command
// text of sh -c.
size_t longestArgument();

// The bytes that the arguments and the environment of a program may take
// together, each string counted with its NUL and its pointer.
size_t argumentSpace();

#endif
