/* The floor for a monitor that runs its probe through the shell: N times,
 * announce the check, start `/bin/sh -c PROBE` the cheapest way there is
 * (vfork, then exec at once, nothing reset in the child), keep the first
 * 1023 bytes of its output and wait for it. No state files, no signal
 * handling, no pause. Run it as: c_loop N 'probe command line' */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_loop N 'probe command line'\n");
    return 2;
  }
  const long n = atol(argv[1]);
  char shell[] = "/bin/sh", flag[] = "-c";
  char *shellArgv[] = {shell, flag, argv[2], NULL};
  char kept[1024];
  char block[65536];
  for (long i = 0; i < n; ++i) {
    static const char line[] = "Sending ICMP request to 127.0.0.1...\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = vfork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
      execve(shell, shellArgv, environ);
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) return 1;
    size_t length = 0;
    ssize_t got;
    while ((got = read(fds[0], block, sizeof block)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      size_t take = (size_t)got;
      if (take > sizeof kept - 1 - length) take = sizeof kept - 1 - length;
      memcpy(kept + length, block, take);
      length += take;
    }
    kept[length] = '\0';
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return 0;
}
