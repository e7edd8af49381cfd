#include "base/messages.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

void writeMessage(const std::string& text) {
  std::cout.flush();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void reportSystemError(const char* call, int error) {
  std::cout.flush();
  std::fflush(stdout);
  errno = error;
  std::perror(call);
}

void reportFailure(const Failure& failure) {
  writeMessage(failure.text);
  if (failure.call) reportSystemError(failure.call, failure.error);
}

void logToSystem(const char* message) {
  openlog("KELVO", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", message);
  closelog();
}

void noticeToSystem(const char* message) {
  openlog("KELVO", LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "%s", message);
  closelog();
}
