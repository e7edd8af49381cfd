/* The floor for a monitor that keeps kelvo's records through outages: N
 * checks as bench/c_loop.c makes them, and at each change of state the
 * same writes kelvo makes, with the same bytes, in the same files of DIR:
 * at a drop the failed probe's record (errors), the log's down record, the
 * history's down line and the status and run files replaced; at a return
 * the log's up record, the history's up line and the counter, status and
 * run files replaced. A file is replaced as kelvo replaces it: written to a
 * temporary, synced, renamed over the old one; a record is appended with
 * one write. Nothing is read back, no signal is handled, no hook runs.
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

static void snapshot(const char *state, const char *when) {
  char text[8192];
  snprintf(text, sizeof text, "%s\n%s\n\n127.0.0.1\n0\n0\n%s/log\n\n\n%s/log\n\n", state, when,
           dir, dir);
  replace("stat", text);
}

static void runRecord(const char *state, time_t started, time_t since, long downSeconds) {
  char text[128];
  snprintf(text, sizeof text, "%s\n%lld\n%lld\n%ld\n", state, (long long)started,
           (long long)since, downSeconds);
  replace("run", text);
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
  int down = 0;
  long drops = 0, downTotal = 0, runDown = 0;
  time_t since = 0;
  double sinceSteady = 0;
  for (long i = 0; i < n; ++i) {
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
               "IPv4: connection up: %s\n\tDown for: %s\n\t\tIPv4 Total: %s\n"
               "\tIPv4 connection dropped %ld times.\n",
               when, took, total, drops);
      append("log", text);
      snprintf(text, sizeof text, "%lld\tup\t4\t%ld\t127.0.0.1\n", (long long)now, seconds);
      append("history", text);
      snprintf(text, sizeof text, "%ld\n%ld\n", drops, downTotal);
      replace("tot", text);
      snapshot("UP", when);
      runRecord("up", started, 0, runDown);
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
      snprintf(text, sizeof text, "%lld\tdown\t4\t127.0.0.1\tno\n", (long long)since);
      append("history", text);
      snapshot("DOWN", when);
      runRecord("down", started, since, runDown);
      down = 1;
    }
  }
  return 0;
}
