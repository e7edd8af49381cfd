// Loaded into kelvo with LD_PRELOAD by the end-to-end tests, so that a
// stop signal can be sent while a start is in its target check. Each stand-in
// acts only when its variable is set and otherwise hands the call to the C
// library:
//   KELVO_TEST_SLOW_RESOLVER=<seconds>  gethostbyname2 waits that long, then
//                                       finds no host
//   KELVO_TEST_RESOLVER_MARK=<path>     the slow resolver creates the file
//                                       when it begins to wait
//   KELVO_TEST_FORK_FAILS=1             fork fails with EAGAIN
//   KELVO_TEST_SLOW_PID_WRITE=<seconds> pwrite (only the pid file is
//                                       written with it) waits that long
//                                       first
// kelvo links the C library dynamically, so these take the place of the
// library's own functions.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

double now() {
  struct timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  return static_cast<double>(clock.tv_sec) + static_cast<double>(clock.tv_nsec) / 1e9;
}

// A signal handler that runs meanwhile must not shorten the wait: the
// point is a resolver that does not answer, whatever the caller receives.
void waitFor(double seconds) {
  const double deadline = now() + seconds;
  for (double left = seconds; left > 0; left = deadline - now()) {
    struct timespec step;
    step.tv_sec = static_cast<time_t>(left);
    step.tv_nsec = static_cast<long>((left - static_cast<double>(step.tv_sec)) * 1e9);
    nanosleep(&step, nullptr);
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" struct hostent* gethostbyname2(const char* name, int family) {
  const char* seconds = std::getenv("KELVO_TEST_SLOW_RESOLVER");
  if (!seconds) {
    using Resolver = struct hostent* (*)(const char*, int);
    static const Resolver real = next<Resolver>("gethostbyname2");
    return real ? real(name, family) : nullptr;
  }
  if (const char* mark = std::getenv("KELVO_TEST_RESOLVER_MARK")) {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  waitFor(std::strtod(seconds, nullptr));
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

extern "C" pid_t fork() {
  if (std::getenv("KELVO_TEST_FORK_FAILS")) {
    errno = EAGAIN;
    return -1;
  }
  using Fork = pid_t (*)();
  static const Fork real = next<Fork>("fork");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real();
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (const char* seconds = std::getenv("KELVO_TEST_SLOW_PID_WRITE"))
    waitFor(std::strtod(seconds, nullptr));
  using Write = ssize_t (*)(int, const void*, size_t, off_t);
  static const Write real = next<Write>("pwrite");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, data, size, offset);
}
