// Starting a command line through /bin/sh as cheaply as the system allows,
// and reading a child's output without keeping more of it than is needed.
// Probes and hooks start a shell every few seconds for the whole life of
// the monitor, so the start must cost little: the child shares the
// parent's memory until it calls exec (vfork) and resets only the signals
// it is told to, instead of every signal the system knows.
#ifndef KELVO_PLATFORM_SPAWN_H
#define KELVO_PLATFORM_SPAWN_H

#include <sys/types.h>

#include <cstddef>
#include <string>

struct SpawnOptions {
  // The child's standard output; -1 keeps the parent's. Standard error is
  // always the parent's: a command that wants it in the output says so
  // itself (2>&1).
  int stdoutFd = -1;
  // Descriptors the child closes before exec, for those that are not
  // close-on-exec. A listed descriptor that is the child's standard output
  // stays open.
  const int* closeInChild = nullptr;
  int closeCount = 0;
  // Signals the child sets to their default action before it unblocks
  // every signal and calls exec. Every signal the parent catches must be
  // listed: until exec the child runs in the parent's memory, and a handler
  // that ran there would change the parent's variables. Ignored signals
  // that are not listed stay ignored in the command, as across any exec.
  const int* resetSignals = nullptr;
  int resetCount = 0;
  // Whether the child leads a process group of its own, so that the caller
  // can end it together with what it starts.
  bool newProcessGroup = false;
  // The command's environment; null means the parent's (environ).
  char* const* envp = nullptr;
};

// Starts `sh -c command` (the program /bin/sh, named sh) and returns its
// process id, for the caller to wait for. The parent's signal mask and
// signal actions are as they were when this returns. When the shell cannot be executed, the child ends with
// status 127, as the shell does for a command it cannot find. Returns -1
// and sets *error to the errno value when no child could be started.
pid_t spawnShell(const char* command, const SpawnOptions& options, int* error);

// The longest command text spawnShell may be given with the environment
// given (null-ended) and room bytes more of strings beside it, each string
// counted with its NUL and its pointer. Where the system bounds the
// arguments and the environment together (FreeBSD; Linux beside its limit
// of one argument), a large environment leaves less for the command.
size_t longestShellCommand(const char* const* environment, size_t room);

// Reads fd up to its end, in blocks of 64 KiB. Appends to *kept only while
// it holds fewer than keep characters; the rest is read and dropped, so
// that a command that prints without end costs no memory and is not left
// blocked on a full pipe. Returns false and sets *error to the errno value
// when a read fails (an interrupted read is repeated).
bool readKept(int fd, std::string* kept, size_t keep, int* error);

#endif
