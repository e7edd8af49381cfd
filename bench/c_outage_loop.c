/* The floor for a monitor that keeps kelvo's records through outages: N
 * checks as bench/c_loop.c makes them, and at each change of state the
 * same writes kelvo makes, with the same bytes, in the same files of DIR:
 * at a drop the failed probe's record (errors), the log's down record, the
 * history's down line and the status and run files replaced; at a return
 * the history's up line, the log's up record and the counter, status and
 * run files replaced. After every check, as kelvo does, the end of the
 * check is written over the last line of the run file, in place. A file is
 * replaced as kelvo replaces it: written to a temporary, synced, renamed
 * over the old one; a record is appended with one write. Nothing is read
 * back, no signal is handled, no hook runs.
 * Run it as: c_outage_loop N 'probe command line' DIR */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "probe.h"

static const char *dir;

static void say(const char *text) {
  if (write(STDOUT_FILENO, text, strlen(text)) < 0) exit(1);
}

static void path(char *out, size_t size, const char *name) {
  snprintf(out, size, "%s/%s", dir, name);
}

static void append(const char *name, const char *text) {
  char file[4096];
  path(file, sizeof file, name);
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text, strlen(text)) < 0) exit(1);
  close(fd);
}

static void replace(const char *name, const char *text) {
  char file[4096], temporary[4100];
  path(file, sizeof file, name);
  snprintf(temporary, sizeof temporary, "%s.tmp", file);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text, strlen(text)) < 0 || fsync(fd) != 0) exit(1);
  close(fd);
  if (rename(temporary, file) != 0) exit(1);
}

/* The time as kelvo writes it: asctime without its line end. */
static void timeText(time_t when, char *out, size_t size) {
  struct tm fields;
  localtime_r(&when, &fields);
  strftime(out, size, "%a %b %e %H:%M:%S %Y", &fields);
}

static void clockText(long seconds, char *out, size_t size) {
  snprintf(out, size, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

static double steady(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The history's mono=: whole seconds of the steady clock since the start. */
static long mono(double startedSteady) { return (long)(steady() - startedSteady + 0.5); }

static void snapshot(const char *state, const char *when) {
  char text[8192];
  snprintf(text, sizeof text, "%s\n%s\n\n127.0.0.1\n0\n0\n%s/log\n\n\n%s/log\n\n", state, when,
           dir, dir);
  replace("stat", text);
}

/* The run file's last line, the end of the last check on the steady
 * clock, in the fixed width that lets kelvo rewrite it in place. */
static void checkField(double lastCheck, char *out, size_t size) {
  snprintf(out, size, "%020.3f\n", lastCheck);
}

/* kelvo's limit for a check of this set-up: no pause, one ping line of
 * ping's own wait of 10 s. */
static const double staleAfter = 10;

static void runRecord(const char *state, time_t started, time_t since, long downSeconds,
                      double startedSteady, double sinceSteady, double lastCheck) {
  char text[256], field[64];
  checkField(lastCheck, field, sizeof field);
  snprintf(text, sizeof text, "%s\n%lld\n%lld\n%ld\n%.3f\n%.3f\n%.3f\n%s", state,
           (long long)started, (long long)since, downSeconds, startedSteady, sinceSteady,
           staleAfter, field);
  replace("run", text);
}

static void markChecked(double lastCheck) {
  char file[4096], field[64];
  path(file, sizeof file, "run");
  checkField(lastCheck, field, sizeof field);
  const int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  const size_t size = strlen(field);
  if (fstat(fd, &info) != 0 || info.st_size <= (off_t)size ||
      pwrite(fd, field, size, info.st_size - (off_t)size) != (ssize_t)size)
    exit(1);
  close(fd);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: c_outage_loop N 'probe command line' DIR\n");
    return 2;
  }
  const long n = atol(argv[1]);
  dir = argv[3];
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) return 1;
  char shell[] = "/bin/sh", flag[] = "-c";
  char *shellArgv[] = {shell, flag, argv[2], NULL};
  char kept[1024];
  char when[64], text[4096], took[32], total[32];
  const time_t started = time(NULL);
  const double startedSteady = steady();
  int down = 0;
  long drops = 0, downTotal = 0, runDown = 0;
  time_t since = 0;
  double sinceSteady = 0, lastCheck = 0;
  /* As at kelvo's start, so that every check has a line to rewrite. */
  runRecord("up", started, 0, 0, startedSteady, 0, 0);
  for (long i = 0; i < n; ++i, lastCheck = steady(), markChecked(lastCheck)) {
    say("Sending ICMP request to 127.0.0.1...\n");
    if (probe(shellArgv, kept, sizeof kept)) {
      if (!down) continue;
      say("\a \a \a\n");
      say("Got ICMP reply from 127.0.0.1.. Connection available!\n");
      const time_t now = time(NULL);
      const long seconds = (long)(steady() - sinceSteady + 0.5);
      ++drops;
      downTotal += seconds;
      runDown += seconds;
      timeText(now, when, sizeof when);
      clockText(seconds, took, sizeof took);
      clockText(downTotal, total, sizeof total);
      snprintf(text, sizeof text,
               "%lld\tup\t4\t%ld\t127.0.0.1\tdrops=%ld\ttotal=%ld\trundrops=%ld\tmono=%ld\n",
               (long long)now, seconds, drops, downTotal, drops, mono(startedSteady));
      append("history", text);
      snprintf(text, sizeof text,
               "IPv4: connection up: %s\n\tDown for: %s\n\t\tIPv4 Total: %s\n"
               "\tIPv4 connection dropped %ld times.\n",
               when, took, total, drops);
      append("log", text);
      snprintf(text, sizeof text, "%ld\n%ld\n", drops, downTotal);
      replace("tot", text);
      snapshot("UP", when);
      runRecord("up", started, 0, runDown, startedSteady, 0, lastCheck);
      down = 0;
    } else {
      say("No fallback ip specified. Assuming connection is unavailable.\n");
      if (down) continue;
      since = time(NULL);
      sinceSteady = steady();
      timeText(since, when, sizeof when);
      snprintf(text, sizeof text, "[IPv4] %s\n%s\n", when, kept);
      append("errors", text);
      snprintf(text, sizeof text, "IPv4: Connection down: %s\n", when);
      append("log", text);
      snprintf(text, sizeof text, "%lld\tdown\t4\t127.0.0.1\tno\tmono=%ld\n", (long long)since,
               mono(startedSteady));
      append("history", text);
      snapshot("DOWN", when);
      runRecord("down", started, since, runDown, startedSteady, sinceSteady, lastCheck);
      down = 1;
    }
  }
  return 0;
}
