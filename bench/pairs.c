/* Times commands side by side: every round runs each of them once, in
 * turn, so that a change in the machine's load falls on all of them alike,
 * and prints one line per round with the wall and CPU seconds of each:
 *
 *   pairs [-p PREPARE] ROUNDS WARMUP -- COMMAND... [-- COMMAND...]...
 *
 * A COMMAND is run as it is written (no shell in between unless it names
 * one), with its standard output on /dev/null. PREPARE, a shell command
 * line, runs untimed before each timed command. CPU time is user plus
 * system time of the command and of every process it waited for. A
 * command that fails or runs for more than two minutes ends the run with
 * status 1. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static volatile pid_t running = 0;

static void onAlarm(int signal) {
  (void)signal;
  if (running > 0) kill(running, SIGKILL);
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Runs argv to its end; sets *wall and *cpu; returns its wait status. */
static int runOnce(char **argv, int quiet, double *wall, double *cpu) {
  int status = 0;
  struct rusage usage;
  const double start = now();
  const pid_t pid = vfork();
  if (pid == 0) {
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  if (pid < 0) return -1;
  running = pid;
  alarm(120);
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  alarm(0);
  running = 0;
  *wall = now() - start;
  *cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return status;
}

static void prepare(const char *command) {
  char shell[] = "/bin/sh", flag[] = "-c";
  char *argv[] = {shell, flag, (char *)command, NULL};
  double wall, cpu;
  if (command && runOnce(argv, 1, &wall, &cpu) != 0) {
    fprintf(stderr, "pairs: the preparation failed: %s\n", command);
    exit(1);
  }
}

int main(int argc, char **argv) {
  const char *preparation = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-p") == 0) {
    preparation = argv[2];
    first = 3;
  }
  if (argc - first < 4 || strcmp(argv[first + 2], "--") != 0) {
    fprintf(stderr, "usage: pairs [-p PREPARE] ROUNDS WARMUP -- COMMAND... [-- COMMAND...]...\n");
    return 2;
  }
  const int rounds = atoi(argv[first]);
  const int warmup = atoi(argv[first + 1]);
  /* Split the rest at each "--" into NULL-ended argument lists. */
  char **commands[16];
  int count = 0;
  for (int i = first + 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      if (i + 1 < argc && count < 16) commands[count++] = &argv[i + 1];
    }
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);

  for (int round = -warmup; round < rounds; ++round) {
    for (int c = 0; c < count; ++c) {
      double wall = 0, cpu = 0;
      prepare(preparation);
      const int status = runOnce(commands[c], 1, &wall, &cpu);
      if (status != 0) {
        fprintf(stderr, "pairs: %s ended with wait status %d\n", commands[c][0], status);
        return 1;
      }
      if (round >= 0) printf("%s%.6f %.6f", c ? " " : "", wall, cpu);
    }
    if (round >= 0) printf("\n");
    fflush(stdout);
  }
  return 0;
}
