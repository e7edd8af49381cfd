// Preloaded into kelvo by the clock-step tests: the wall clock, as time(),
// gettimeofday() and clock_gettime(CLOCK_REALTIME) give it, runs ahead by
// the number of seconds in the file KELVO_CLOCK_SHIFT_FILE names (behind
// for a negative number). The file is read at every call, so that a test
// can step the clock of a running process by rewriting it. Other clocks
// are left as they are, as a real step of the system clock leaves them.
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

long shiftSeconds() {
  const char* path = std::getenv("KELVO_CLOCK_SHIFT_FILE");
  if (!path) return 0;
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  long seconds = 0;
  if (std::fscanf(file, "%ld", &seconds) != 1) seconds = 0;
  std::fclose(file);
  return seconds;
}

// The kernel's clock itself: the C library's entry points are the ones
// replaced here.
int realClock(clockid_t clock, struct timespec* now) {
  return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
  const int result = realClock(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME) now->tv_sec += shiftSeconds();
  return result;
}

extern "C" time_t time(time_t* where) noexcept {
  struct timespec now;
  realClock(CLOCK_REALTIME, &now);
  now.tv_sec += shiftSeconds();
  if (where) *where = now.tv_sec;
  return now.tv_sec;
}

extern "C" int gettimeofday(struct timeval* __restrict now, void* __restrict) noexcept {
  struct timespec exact;
  realClock(CLOCK_REALTIME, &exact);
  now->tv_sec = exact.tv_sec + shiftSeconds();
  now->tv_usec = exact.tv_nsec / 1000;
  return 0;
}
