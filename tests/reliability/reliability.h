// What the reliability tests measure in a running monitor and check in the
// files it leaves: descriptors, memory and CPU time from /proc, whole
// counter files and status snapshots, and the records of the log.
#ifndef KELVO_TESTS_RELIABILITY_RELIABILITY_H
#define KELVO_TESTS_RELIABILITY_RELIABILITY_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

namespace rel {

// Open descriptors of a process, counted in /proc/PID/fd; *pipes, when
// given, receives how many of them are pipes.
int openDescriptors(pid_t pid, int* pipes = nullptr);

// A "Vm..." field of /proc/PID/status in KiB (VmRSS, VmData); -1 if absent.
long statusKiB(pid_t pid, const std::string& field);

// Waits for a child to end, like e2e::waitExit, and sets *cpuSeconds to the
// user plus system time it used over its whole life (the sandbox's /proc
// does not show the time of a running process).
int waitExitWithCpu(pid_t pid, double seconds, double* cpuSeconds);

struct Counters {
  long drops = 0;
  long seconds = 0;
};

// True when text is exactly two lines, each a decimal number (a leading
// minus allowed) ended by a newline.
bool parseCounters(const std::string& text, Counters* counters);

// The outages and seconds of one family summed over the causes of the
// counters by cause (~/.kelvo/causes), whose lines read
// "F CAUSE OUTAGES SECONDS"; family is '4' or '6'.
Counters causeSums(const std::string& text, char family);

// Lines of text that begin with prefix.
size_t countLines(const std::string& text, const std::string& prefix);

// The sum of the "\tDown for: h:m:s" durations of a log, in seconds.
long sumDownFor(const std::string& log);

// What a status snapshot must hold, apart from its time line.
struct SnapshotFields {
  std::string ip, ip6, interval, dinterval, logFile, htmlFile, logFile6, htmlFile6;
};

// The kind of a whole status snapshot ("first run", "start", "IPv4 down",
// "IPv4 up", "IPv6 down", "IPv6 up"), or "" when text is none of them.
std::string snapshotKind(const std::string& text, const SnapshotFields& fields);

// A path of exactly length bytes below dir (which must exist), made of
// directories of at most 200 bytes each (created here) and a last name of
// the letter name.
std::string pathOfLength(const std::string& dir, size_t length, char name = 'f');

std::string mib(long kib);

// Foreground monitoring settings as a configuration file text.
std::string fastConfig(const std::string& interval, const std::string& pint,
                       const std::string& extra = "");

}  // namespace rel

#endif
