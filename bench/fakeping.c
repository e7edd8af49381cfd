/* An instant stand-in for ping: prints what iputils ping prints for two
 * answered requests and succeeds, so that a monitoring cycle costs only what
 * the monitor itself spends around it, the reading of that output included.
 *
 * Every call appends one byte to the file $FAKEPING_COUNT. The call that
 * brings the count to $FAKEPING_LAST ends the run being measured:
 *   - with $FAKEPING_HOLD set, it writes its own pid into that file and
 *     waits to be killed, so that the caller can be looked at while it
 *     waits for a probe, as it does most of its life;
 *   - otherwise it sends SIGTERM to the process whose pid stands in the
 *     file $FAKEPING_STOP, when that file exists.
 * With $FAKEPING_FLAP set, every odd call (the first, the third, ...)
 * prints no reply and fails, so that each pair of calls is one outage.
 * The same calls are made for kelvo and for the loops it is compared with,
 * so the bookkeeping costs both sides alike. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static long countCall(const char *path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  struct stat st;
  long count = -1;
  if (fd < 0) return -1;
  if (write(fd, "x", 1) == 1 && fstat(fd, &st) == 0) count = (long)st.st_size;
  close(fd);
  return count;
}

static void hold(const char *ready) {
  FILE *file = fopen(ready, "w");
  if (file) {
    fprintf(file, "%ld\n", (long)getpid());
    fclose(file);
  }
  for (;;) pause();
}

static void stopCaller(const char *pidFile) {
  FILE *file = fopen(pidFile, "r");
  long pid = 0;
  if (!file) return;
  /* The pid file may hold several lines; the last one counts. */
  while (fscanf(file, "%ld", &pid) == 1) {
  }
  fclose(file);
  if (pid > 0) kill((pid_t)pid, SIGTERM);
}

int main(void) {
  const char *countFile = getenv("FAKEPING_COUNT");
  const char *last = getenv("FAKEPING_LAST");
  const long count = countFile ? countCall(countFile) : -1;
  const int fails = getenv("FAKEPING_FLAP") != NULL && count % 2 == 1;
  fputs(fails ? "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n\n--- 127.0.0.1 ping statistics ---\n"
                "2 packets transmitted, 0 packets received, 100.0% packet loss\n"
              : "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
                "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=12.310 ms\n"
                "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=12.482 ms\n\n"
                "--- 127.0.0.1 ping statistics ---\n"
                "2 packets transmitted, 2 received, 0% packet loss, time 1001ms\n"
                "rtt min/avg/max/mdev = 12.310/12.396/12.482/0.086 ms\n",
        stdout);
  fflush(stdout);
  if (last && count == atol(last)) {
    const char *ready = getenv("FAKEPING_HOLD");
    const char *pidFile = getenv("FAKEPING_STOP");
    if (ready && *ready) hold(ready);
    if (pidFile) stopCaller(pidFile);
  }
  return fails;
}
