/* What both C floors do at every check: start `/bin/sh -c PROBE` the
 * cheapest way there is (vfork, then exec at once, nothing reset in the
 * child), keep the first keep - 1 bytes of its output in kept, and wait
 * for it. True when the probe succeeded. */
#ifndef KELVO_BENCH_PROBE_H
#define KELVO_BENCH_PROBE_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int probe(char *const shellArgv[], char *kept, size_t keep) {
  static char block[65536];
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = vfork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    execve(shellArgv[0], shellArgv, environ);
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) exit(1);
  size_t length = 0;
  ssize_t got;
  while ((got = read(fds[0], block, sizeof block)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t take = (size_t)got;
    if (take > keep - 1 - length) take = keep - 1 - length;
    memcpy(kept + length, block, take);
    length += take;
  }
  kept[length] = '\0';
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
