// A program for the sanitizer build's check of itself: it goes into the
// background as a monitor does (a new session, standard input, output and
// error on the null device), writes its process id to the file its first
// argument names, and then overflows a signed integer. Built like kelvo,
// with the sanitizers and the same report options, it must leave its report
// in its folder and end there; the file its second argument names would
// show that it went on.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const pid_t child = fork();
  if (child != 0) return child < 0 ? 1 : 0;
  if (setsid() < 0) _exit(1);
  if (fork() != 0) _exit(0);
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  if (null > 2) close(null);

  FILE* pid = std::fopen(argv[1], "w");
  if (!pid) return 1;
  std::fprintf(pid, "%ld\n", static_cast<long>(getpid()));
  std::fclose(pid);
  // The value comes from outside, so that the compiler cannot see the
  // overflow coming.
  volatile int largest = INT_MAX;
  const int sum = largest + argc;
  FILE* went = std::fopen(argv[2], "w");
  if (!went) return 1;
  std::fprintf(went, "%d\n", sum);
  std::fclose(went);
  return 0;
}
