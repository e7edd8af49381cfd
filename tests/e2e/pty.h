// A pseudo-terminal for driving kelvo as a user at a terminal would: the
// program gets the terminal as its standard input, output and error, and
// the test reads what appears on the screen and types keys.
#ifndef KELVO_TESTS_E2E_PTY_H
#define KELVO_TESTS_E2E_PTY_H

#include <termios.h>

#include <functional>
#include <string>

#include "harness.h"

namespace e2e {

struct Terminal {
  int master = -1;
  // The test keeps the terminal side open as well, so that the screen can
  // still be read after the program has ended, and reads the terminal's
  // settings through it.
  int slave = -1;
  std::string screen;  // everything the program wrote so far, as sent

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();
};

// Opens a terminal of the given size; false when the system has none.
bool openTerminal(Terminal& terminal, unsigned short rows, unsigned short columns = 80);

// Starts kelvo in the sandbox on the terminal.
Process startOnTerminal(const Sandbox& sandbox, const Terminal& terminal, RunOptions options);

// Reads the program's output until cond holds for the whole screen text or
// the deadline passes.
bool readUntil(Terminal& terminal, const std::function<bool(const std::string&)>& cond,
               double seconds = 10);

// Waits until the program has switched the terminal to single-key input,
// so that a key typed now is read as a key and not as line input.
bool waitForRawMode(const Terminal& terminal, double seconds = 10);

void typeKey(const Terminal& terminal, char key);

struct termios terminalSettings(const Terminal& terminal);

// The settings a program may change, compared field by field.
bool sameSettings(const struct termios& a, const struct termios& b);

}  // namespace e2e

#endif
