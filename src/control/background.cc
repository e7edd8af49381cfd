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

// The intermediate process waits for the background process's word that
// the pid file names it; an end without it means there is none.
bool awaitTakeOver(int readEnd) {
  char byte;
  ssize_t got;
  do {
    got = read(readEnd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  close(readEnd);
  return got == 1;
}

}  // namespace

Background forkIntoBackground(bool messages, bool staysOnFailure, PidFile& held) {
  if (messages) std::cout << "Everything seems allright..." << std::endl;
  // Nothing buffered may be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return {Background::Role::failed, 0};
  if (child > 0) return awaitFirstChild(child, staysOnFailure);

  int handshake[2];
  if (setsid() < 0 || pipe(handshake) != 0) return {Background::Role::helper, 1};
  const pid_t grandchild = fork();
  if (grandchild < 0) return {Background::Role::helper, 1};
  if (grandchild > 0) {
    close(handshake[1]);
    if (!awaitTakeOver(handshake[0])) return {Background::Role::helper, 1};
    if (messages) std::cout << "Forking into background as " << grandchild << std::endl;
    return {Background::Role::helper, 0};
  }

  close(handshake[0]);
  Failure failure;
  if (!takeOverPidFile(held, &failure)) {
    std::cerr << failure.text << std::flush;
    return {Background::Role::helper, 1};
  }
  const char word = 1;
  ssize_t sent;
  do {
    sent = write(handshake[1], &word, 1);
  } while (sent < 0 && errno == EINTR);
  // Without the intermediate process to hear it, the invoking one takes
  // the start for failed and releases the pid file.
  if (sent != 1) return {Background::Role::helper, 1};
  closeAllDescriptors(held.fd);
  if (open("/dev/null", O_RDWR) != 0) {
    std::cout << "Could not open device /dev/null for writing. Output is now located 'elsewhere'"
              << std::endl;
  }
  dup2(0, 1);
  dup2(0, 2);
  return {Background::Role::background, 0};
}
