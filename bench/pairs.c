/* Times commands side by side: every round runs each of them once, in an
 * order drawn at random for that round, so that neither a change in the
 * machine's load nor the place in the round (a cache another side warmed,
 * the second of two writers on one disk) falls on one side only; it prints
 * one line per round with the wall seconds, CPU seconds and peak resident
 * kilobytes of each command, in the order the commands were given:
 *
 *   pairs [-p PREPARE] [-P] ROUNDS WARMUP -- COMMAND... [-- COMMAND...]...
 *
 * A COMMAND is run as it is written (no shell in between unless it names
 * one), with its standard output on /dev/null. PREPARE, a shell command
 * line, runs untimed before each timed command. CPU time is user plus
 * system time of the command and of every process it waited for; the peak
 * is that of the largest of them. A command that fails or runs for more
 * than two minutes ends the run with status 1.
 *
 * -P pins the commands to one processor, the last one this process may
 * use, and checks after each round that the processor was theirs: a
 * command whose wall time exceeds its CPU time by more than 20% shared it
 * (every process of a pinned command runs on that one processor, so that
 * its wall time is its CPU time when nothing else runs there). Then the
 * processor is left for the next one down, the round is run again there,
 * and a line "# shared CPU ..." says so. When every processor has been
 * left once, the rounds go on where they are and a line "# untrusted ..."
 * says that no free processor was found. The first line is "# seed N";
 * lines starting with # are notes, not rounds. */
#define _GNU_SOURCE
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
#if defined(__FreeBSD__)
#include <sys/param.h>
#include <sys/cpuset.h>
typedef cpuset_t processors;
static int ownProcessors(processors *set) {
  return cpuset_getaffinity(CPU_LEVEL_WHICH, CPU_WHICH_PID, -1, sizeof *set, set);
}
static int pinTo(int cpu) {
  processors set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return cpuset_setaffinity(CPU_LEVEL_WHICH, CPU_WHICH_PID, -1, sizeof set, &set);
}
#else
#include <sched.h>
typedef cpu_set_t processors;
static int ownProcessors(processors *set) { return sched_getaffinity(0, sizeof *set, set); }
static int pinTo(int cpu) {
  processors set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set);
}
#endif

#define MOST_COMMANDS 16
#define MOST_CPUS 1024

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

struct timing {
  double wall, cpu;
  long peakKiB;
};

/* Runs argv to its end; fills *t; returns its wait status. */
static int runOnce(char **argv, int quiet, struct timing *t) {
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
  t->wall = now() - start;
  t->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  t->peakKiB = usage.ru_maxrss;
  return status;
}

static void prepare(const char *command) {
  char shell[] = "/bin/sh", flag[] = "-c";
  char *argv[] = {shell, flag, (char *)command, NULL};
  struct timing t;
  if (command && runOnce(argv, 1, &t) != 0) {
    fprintf(stderr, "pairs: the preparation failed: %s\n", command);
    exit(1);
  }
}

/* One round: every command once, in an order drawn at random. */
static void runRound(char **commands[], int count, const char *preparation,
                     struct timing *timings) {
  int order[MOST_COMMANDS];
  for (int c = 0; c < count; ++c) order[c] = c;
  for (int c = count - 1; c > 0; --c) {
    const int other = (int)(random() % (c + 1));
    const int kept = order[c];
    order[c] = order[other];
    order[other] = kept;
  }
  for (int i = 0; i < count; ++i) {
    const int c = order[i];
    prepare(preparation);
    const int status = runOnce(commands[c], 1, &timings[c]);
    if (status != 0) {
      fprintf(stderr, "pairs: %s ended with wait status %d\n", commands[c][0], status);
      exit(1);
    }
  }
}

/* The command of the round that shared its processor, or -1. */
static int sharedBy(const struct timing *timings, int count) {
  for (int c = 0; c < count; ++c)
    if (timings[c].wall > 1.2 * timings[c].cpu) return c;
  return -1;
}

int main(int argc, char **argv) {
  const char *preparation = NULL;
  int pinned = 0;
  int first = 1;
  for (;;) {
    if (argc > first + 1 && strcmp(argv[first], "-p") == 0) {
      preparation = argv[first + 1];
      first += 2;
    } else if (argc > first && strcmp(argv[first], "-P") == 0) {
      pinned = 1;
      first += 1;
    } else {
      break;
    }
  }
  if (argc - first < 4 || strcmp(argv[first + 2], "--") != 0) {
    fprintf(stderr, "usage: pairs [-p PREPARE] [-P] ROUNDS WARMUP -- COMMAND... [-- COMMAND...]...\n");
    return 2;
  }
  const int rounds = atoi(argv[first]);
  const int warmup = atoi(argv[first + 1]);
  /* Split the rest at each "--" into NULL-ended argument lists. */
  char **commands[MOST_COMMANDS];
  int count = 0;
  for (int i = first + 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      if (i + 1 < argc && count < MOST_COMMANDS) commands[count++] = &argv[i + 1];
    }
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);

  const unsigned seed = (unsigned)time(NULL) ^ ((unsigned)getpid() << 16);
  srandom(seed);
  printf("# seed %u\n", seed);

  /* The processors left to try, the last one first. */
  int cpus[MOST_CPUS];
  int cpuCount = 0;
  int current = 0;
  int trusted = 1;
  if (pinned) {
    processors own;
    if (ownProcessors(&own) != 0) {
      perror("pairs: the processors of this process");
      return 1;
    }
    for (int cpu = MOST_CPUS - 1; cpu >= 0; --cpu)
      if (CPU_ISSET(cpu, &own)) cpus[cpuCount++] = cpu;
    if (cpuCount == 0 || pinTo(cpus[0]) != 0) {
      perror("pairs: pinning to a processor");
      return 1;
    }
  }

  struct timing timings[MOST_COMMANDS];
  for (int round = -warmup; round < rounds; ++round) {
    runRound(commands, count, preparation, timings);
    const int shared = pinned && trusted ? sharedBy(timings, count) : -1;
    if (shared >= 0) {
      printf("# shared CPU %d in round %d: %s took %.2f times its CPU time\n", cpus[current],
             round + 1, commands[shared][0], timings[shared].wall / timings[shared].cpu);
      if (current + 1 < cpuCount) {
        pinTo(cpus[++current]);
        --round;
        fflush(stdout);
        continue;
      }
      trusted = 0;
      printf("# untrusted: no free processor among the %d, the rounds go on on CPU %d\n",
             cpuCount, cpus[current]);
    }
    if (round >= 0) {
      for (int c = 0; c < count; ++c)
        printf("%s%.6f %.6f %ld", c ? " " : "", timings[c].wall, timings[c].cpu,
               timings[c].peakKiB);
      printf("\n");
    }
    fflush(stdout);
  }
  if (pinned) printf("# on CPU %d\n", cpus[current]);
  return 0;
}
