/*
 * Runs a program on a pseudo-terminal pair. The child gets the slave end as its standard
 * descriptors, while the test types and reads at the master end. Output accumulates in the
 * terminal's screen text, which conditions are checked against, and settings are read through the
 * slave. openTerminal has to succeed before the other calls are of use.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace e2e {

Terminal::~Terminal() {
  // A descriptor still at -1 was never opened, so a terminal that openTerminal left half set up is
  // cleaned up here too.
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

bool openTerminal(Terminal& terminal, unsigned short rows, unsigned short columns) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0)
    return false;
  const char* name = ptsname(terminal.master);
  if (!name) return false;
  terminal.slave = open(name, O_RDWR | O_NOCTTY);
  if (terminal.slave < 0) return false;
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = columns;
  return ioctl(terminal.master, TIOCSWINSZ, &size) == 0;
}

Process startOnTerminal(const Sandbox& sandbox, const Terminal& terminal, RunOptions options) {
  const int slave = terminal.slave;
  // Kept by value because options.inChild is replaced below; the caller's hook still runs, ahead
  // of the redirection.
  auto before = options.inChild;
  // The harness closes every other descriptor before the program starts.
  // The program does not need the terminal as its controlling terminal:
  // it only reads its size and settings and switches it to raw input.
  options.inChild = [slave, before] {
    if (before) before();
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
  };
  return sandbox.start(options);
}

bool readUntil(Terminal& terminal, const std::function<bool(const std::string&)>& cond,
               double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // The condition is tested before the clock, so text already on the screen succeeds even with no
  // time left.
  while (!cond(terminal.screen)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd ready = {terminal.master, POLLIN, 0};
    // With 120 ms left and no output, the waits are 50, 50 and at most 20 ms.
    if (poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 50))) <= 0) continue;
    char block[4096];
    const ssize_t got = read(terminal.master, block, sizeof block);
    if (got > 0) terminal.screen.append(block, static_cast<size_t>(got));
  }
  return true;
}

bool waitForRawMode(const Terminal& terminal, double seconds) {
  return waitFor([&] { return (terminalSettings(terminal).c_lflag & ICANON) == 0; }, seconds);
}

void typeKey(const Terminal& terminal, char key) {
  if (write(terminal.master, &key, 1) != 1) perror("typeKey");
}

struct termios terminalSettings(const Terminal& terminal) {
  struct termios settings {};
  tcgetattr(terminal.slave, &settings);
  return settings;
}

bool sameSettings(const struct termios& a, const struct termios& b) {
  // Comparing members avoids comparing padding bytes, which a memcmp of the whole struct would
  // include.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace e2e
