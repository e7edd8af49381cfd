#include "control/background.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/process.h"

namespace {

// The first child's status tells the invoking process whether a background
// process now carries on; it must not return to the caller's work when one
// does, nor stay waiting when none came about.
Background awaitFirstChild(pid_t child, bool staysOnFailure) {
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return {Background::Role::handedOver, 0};
  std::cout << "Could not go into the background." << std::endl;
  if (staysOnFailure) return {Background::Role::failed, 0};
  return {Background::Role::handedOver, 1};
}

}  // namespace

Background forkIntoBackground(bool messages, bool staysOnFailure, int keepFd) {
  if (messages) std::cout << "Everything seems allright..." << std::endl;
  // Nothing buffered may be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return {Background::Role::failed, 0};
  if (child > 0) return awaitFirstChild(child, staysOnFailure);

  if (setsid() < 0) return {Background::Role::handedOver, 1};
  const pid_t grandchild = fork();
  if (grandchild < 0) return {Background::Role::handedOver, 1};
  if (grandchild > 0) {
    if (messages) std::cout << "Forking into background as " << grandchild << std::endl;
    return {Background::Role::handedOver, 0};
  }

  closeAllDescriptors(keepFd);
  if (open("/dev/null", O_RDWR) != 0) {
    std::cout << "Could not open device /dev/null for writing. Output is now located 'elsewhere'"
              << std::endl;
  }
  dup2(0, 1);
  dup2(0, 2);
  return {Background::Role::background, 0};
}
