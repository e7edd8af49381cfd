#include "commands/log_viewer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/files.h"
#include "config/config_file.h"

namespace {

// The terminal settings from before raw mode, restored by leaveRawMode.
struct termios savedTerminal;
bool rawModeOn = false;

const int kKeyControlC = 3;
const int kKeySpace = ' ';

Exit refuseMissingLog() {
  std::cout << "There doesn't seem to be a logfile present. Make sure you have" << std::endl;
  std::cout << "the proper permissions, as well as that it's you that's the owner of the"
            << std::endl;
  std::cout << "KELVO process, before trying again." << std::endl;
  return {1, 0};
}

// The number of line reads up to the end of the file, the read that meets
// the end included: one more than the line feeds in it.
double countLineReads(std::FILE* file) {
  std::vector<char> block(1 << 16);
  double reads = 1;
  size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0)
    for (size_t i = 0; i < got; ++i) reads += block[i] == '\n';
  return reads;
}

enum class Key { nextLine, nextPage, interrupt };

// A signal that would end the viewer while the terminal is raw; the
// handler only notes it, so that the terminal is restored before the
// signal ends the process. Every signal whose default action ends a
// process and that is sent rather than caused by the viewer's own fault is
// noted: any of them would otherwise leave the terminal without echo.
volatile sig_atomic_t promptSignal = 0;
const int kPromptSignals[] = {
    SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGXFSZ,
#ifdef __linux__
    // Signals of Linux alone whose default action there ends the process.
    SIGIO, SIGPWR, SIGSTKFLT,
#endif
};
const size_t kFixedPromptSignals = sizeof kPromptSignals / sizeof kPromptSignals[0];

extern "C" void notePromptSignal(int signal) {
  if (promptSignal == 0) promptSignal = signal;
}

// The fixed signals, then the real-time ones, whose range the system tells
// only when the program runs.
struct PromptSignals {
  std::vector<int> numbers;
  std::vector<struct sigaction> saved;
};

PromptSignals promptSignals() {
  PromptSignals signals;
  signals.numbers.assign(kPromptSignals, kPromptSignals + kFixedPromptSignals);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.numbers.push_back(number);
  signals.saved.resize(signals.numbers.size());
  return signals;
}

// Notes the prompt's signals instead of dying by them, from before the
// terminal turns raw until after it is restored: a signal in either gap
// would leave it raw.
void notePromptSignals(PromptSignals& signals) {
  struct sigaction note;
  std::memset(&note, 0, sizeof note);
  note.sa_handler = notePromptSignal;
  sigemptyset(&note.sa_mask);
  // No SA_RESTART: the signal must end the read.
  for (size_t i = 0; i < signals.numbers.size(); ++i)
    sigaction(signals.numbers[i], &note, &signals.saved[i]);
}

void restoreSignals(const PromptSignals& signals) {
  for (size_t i = 0; i < signals.numbers.size(); ++i)
    sigaction(signals.numbers[i], &signals.saved[i], nullptr);
}

// Reads the key; false when a signal came first or there is none.
bool readKey(unsigned char* key) {
  bool got = false;
  while (promptSignal == 0) {
    const ssize_t result = read(0, key, 1);
    if (result < 0 && errno == EINTR) continue;
    got = result == 1;
    break;
  }
  return got && promptSignal == 0;
}

// Shows how far into the log the reader is and waits for one key.
Key promptForKey(double shown, double total) {
  std::cout.precision(3);
  std::cout << shown / total * 100 << "%" << std::flush;
  PromptSignals signals = promptSignals();
  notePromptSignals(signals);
  if (enterRawMode() == -1) {
    restoreSignals(signals);
    std::cout << "Please contact " << KELVO_CONTACT << " if you are reading this. I would be\n"
              << "most interested in knowing your setup." << std::endl;
    return Key::interrupt;
  }
  unsigned char key = 0;
  const bool gotKey = readKey(&key);
  std::cout << "\r\r\r\r\r       " << std::flush;
  std::cout << "\r\r\r\r\r" << std::flush;
  // Raw mode turned Control-C into an ordinary byte; the terminal must be
  // usable again before the signal ends the process.
  leaveRawMode();
  restoreSignals(signals);
  if (promptSignal != 0) return Key::interrupt;
  if (gotKey && key == kKeyControlC) return Key::interrupt;
  return gotKey && key == kKeySpace ? Key::nextPage : Key::nextLine;
}

// False when the reader interrupted it.
bool pageThrough(std::FILE* file, int rows) {
  const double total = countLineReads(file);
  std::rewind(file);
  const int pageLimit = rows - 4;
  int lineOnPage = 0;
  double shown = 0;
  // A line is read in pieces of a bounded size, so that a log of one huge
  // line costs no more memory than any other.
  static char piece[1 << 16];
  for (;;) {
    bool any = false;
    for (;;) {
      size_t length = 0;
      int c = 0;
      while (length < sizeof piece && (c = getc(file)) != EOF && c != '\n')
        piece[length++] = static_cast<char>(c);
      any = any || length > 0 || c == '\n';
      std::cout.write(piece, static_cast<std::streamsize>(length));
      if (length < sizeof piece) break;
    }
    if (!any) break;
    std::cout << '\n';
    ++shown;
    // Fewer than four rows make the limit negative: such a terminal is
    // never prompted.
    if (lineOnPage != pageLimit) {
      ++lineOnPage;
      continue;
    }
    std::cout.flush();
    const Key key = promptForKey(shown, total);
    if (key == Key::interrupt) return false;
    lineOnPage = key == Key::nextPage ? 0 : pageLimit;
  }
  if (shown > rows) std::cout << "100%" << std::endl;
  std::cout.flush();
  return true;
}

}  // namespace

Exit showLogFile(const std::string& logFile, bool paging) {
  struct winsize size {};
  if (paging && (ioctl(0, TIOCGWINSZ, &size) == -1 || size.ws_row == 0)) {
    std::cout << "Something went wrong when obtaining your terminal size. Ignoring -m..."
              << std::endl;
    paging = false;
  }
  paging = paging && isatty(1);

  if (checkFile(logFile) == FileStatus::missing || checkFile(logFile) == FileStatus::unreadable)
    return refuseMissingLog();
  // The log may have been turned or removed since it was checked.
  std::FILE* file = openRegularStream(logFile, "r");
  if (!file) return refuseMissingLog();
  bool finished = true;
  if (paging)
    finished = pageThrough(file, size.ws_row);
  else
    copyToOutput(fileno(file));
  std::fclose(file);
  // Raw mode turned Control-C into an ordinary byte; with the terminal
  // usable again, the interrupt, or the signal that came at the prompt,
  // ends the command as it would have.
  if (!finished) return {0, promptSignal != 0 ? static_cast<int>(promptSignal) : SIGINT};
  return {0, 0};
}

int enterRawMode() {
  struct termios terminal;
  int result = tcgetattr(0, &terminal);
  if (result != 0) {
    std::cout << "\ntcgetattr() returned " << result << " for fildes=" << 0 << std::endl;
    std::perror("");
    return -1;
  }
  savedTerminal = terminal;
  terminal.c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  terminal.c_oflag &= ~OPOST;
  terminal.c_cflag &= ~(CSIZE | PARENB);
  terminal.c_cflag |= CS8;
  terminal.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  terminal.c_cc[VMIN] = 1;
  terminal.c_cc[VTIME] = 0;
  result = tcsetattr(0, TCSANOW, &terminal);
  if (result != 0) {
    std::cout << "\ntcsetattr() returned " << result << " for fildes=" << 0 << std::endl;
    std::perror("");
    return -1;
  }
  rawModeOn = true;
  return 0;
}

void leaveRawMode() {
  if (rawModeOn && tcsetattr(0, TCSAFLUSH, &savedTerminal) == 0) rawModeOn = false;
}

void showFailedProbes(const std::string& path) {
  // The file may hold the records of both families; both viewers show it
  // whole.
  bool printed = false;
  const int fd = openRegular(path, O_RDONLY);
  if (fd >= 0) {
    printed = copyToOutput(fd) > 0;
    close(fd);
  }
  if (!printed)
    std::cout << "No errors to display. Are you sure your connection has been unavailable?"
              << std::endl;
}
