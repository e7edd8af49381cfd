// How the program speaks: whole messages on standard output, the system's
// reason for a failed call on standard error, and the system log.
#ifndef KELVO_BASE_MESSAGES_H
#define KELVO_BASE_MESSAGES_H

#include <string>

// A refusal as the user sees it: lines for standard output and, when a
// system call failed, the call's name and error number for a perror-style
// report on standard error.
struct Failure {
  std::string text;
  const char* call = nullptr;
  int error = 0;
};

// Writes a message of one or more lines to standard output whole, NUL
// bytes included, and flushes it.
void writeMessage(const std::string& text);

// The failure's text on standard output, then "call: reason" on standard
// error when it names a call.
void reportFailure(const Failure& failure);

// perror with a saved error number, so that output written in between
// cannot change the reason shown.
void reportSystemError(const char* call, int error);

// Sends one message to the system log at LOG_ERR under the name KELVO.
void logToSystem(const char* message);

// The same at LOG_NOTICE, for events worth a line rather than failures.
void noticeToSystem(const char* message);

#endif
