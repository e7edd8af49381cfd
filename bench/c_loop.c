/* The floor for a monitor that runs its probe through the shell: N times,
 * announce the check, start `/bin/sh -c PROBE` the cheapest way there is
 * (vfork, then exec at once, nothing reset in the child), keep the first
 * 1023 bytes of its output and wait for it. No state files, no signal
 * handling, no pause. Run it as: c_loop N 'probe command line' */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "probe.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_loop N 'probe command line'\n");
    return 2;
  }
  const long n = atol(argv[1]);
  char shell[] = "/bin/sh", flag[] = "-c";
  char *shellArgv[] = {shell, flag, argv[2], NULL};
  char kept[1024];
  for (long i = 0; i < n; ++i) {
    static const char line[] = "Sending ICMP request to 127.0.0.1...\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
    probe(shellArgv, kept, sizeof kept);
  }
  return 0;
}
