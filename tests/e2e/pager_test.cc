// The log viewer, -log: a copy of the log when its output is no terminal,
// and on a real terminal pages, percentages, keys, and the terminal left
// as it was found on every way out, a signal at any moment and a log of
// one huge line included.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::contains;

const char kMissingLog[] =
    "There doesn't seem to be a logfile present. Make sure you have\n"
    "the proper permissions, as well as that it's you that's the owner of the\n"
    "KELVO process, before trying again.\n";
const char kNoTerminal[] =
    "Something went wrong when obtaining your terminal size. Ignoring -m...\n";

const char kWipe[] = "\r\r\r\r\r       \r\r\r\r\r";
const char kControlC = 3;

std::string numberedLines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\n";
  return text;
}

// Lines as the terminal shows them: cooked output turns each line feed into
// a carriage return and a line feed.
std::string onScreen(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += "line " + std::to_string(n) + "\r\n";
  return text;
}

size_t prompts(const std::string& screen) {
  size_t count = 0;
  for (char c : screen) count += c == '%';
  return count;
}

struct Session {
  e2e::Sandbox sandbox;
  e2e::Terminal terminal;
  struct termios before {};
  e2e::Process process;
};

// Starts the viewer on a terminal of the given size showing a log with the
// given content, with extra words on its command line.
void startViewer(Session& session, unsigned short rows, const std::string& log,
                 std::vector<std::string> extra = {}) {
  ASSERT_TRUE(e2e::openTerminal(session.terminal, rows)) << "no pseudo-terminal";
  const std::string path = session.sandbox.work() + "/test.log";
  e2e::writeFile(path, log);
  session.before = e2e::terminalSettings(session.terminal);
  e2e::RunOptions options;
  options.args = {"-logfile", path, "-log"};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  session.process = e2e::startOnTerminal(session.sandbox, session.terminal, options);
}

// Answers each prompt with the next key, once the prompt is on the screen
// and the viewer waits for a single key.
void answerPrompts(Session& session, const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(e2e::readUntil(session.terminal,
                               [&](const std::string& s) { return prompts(s) > i; }))
        << "prompt " << i + 1 << " never came; screen:\n"
        << session.terminal.screen;
    ASSERT_TRUE(e2e::waitForRawMode(session.terminal)) << "prompt " << i + 1;
    e2e::typeKey(session.terminal, keys[i]);
  }
}

void expectScreen(Session& session, const std::string& expected) {
  e2e::readUntil(session.terminal, [&](const std::string& s) { return s == expected; }, 3);
  EXPECT_EQ(session.terminal.screen, expected);
}

// ---------------------------------------------------------------------------
// Without a terminal the log is copied.

TEST(LogViewer, CopiesTheLogWhenOutputIsNoTerminal) {
  e2e::Sandbox sandbox;
  const std::string log = sandbox.work() + "/v4.log";
  const std::string log6 = sandbox.work() + "/v6.log";
  e2e::writeFile(log, "first\n\nlast without line feed");
  e2e::writeFile(log6, "IPv6 record\n");
  const std::string copy = "first\n\nlast without line feed\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"-logfile", log, "-log", "-m"}, 0, copy},
      // Paging is wanted but standard input is no terminal to measure.
      {{"-logfile", log, "-log"}, 0, kNoTerminal + copy},
      {{"-logfile6", log6, "-logfile", log, "-6", "-log", "-m"}, 0, "IPv6 record\n"},
      {{"-logfile", sandbox.work() + "/none", "-log", "-m"}, 1, kMissingLog},
  };
  for (const Case& c : cases) {
    const e2e::RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << testing::PrintToString(c.args);
  }
}

// ---------------------------------------------------------------------------
// On a terminal it is paged.

TEST(PagerTest, SpaceGivesAPageOtherKeysALineControlCStops) {
  Session session;
  startViewer(session, 24, numberedLines(100));

  // 100 lines ending in a line feed count as 101 reads: 21 of them is 20.8%.
  ASSERT_TRUE(e2e::readUntil(session.terminal,
                             [](const std::string& s) { return prompts(s) == 1; }));
  EXPECT_EQ(session.terminal.screen, onScreen(1, 21) + "20.8%");
  ASSERT_TRUE(e2e::waitForRawMode(session.terminal));
  const struct termios raw = e2e::terminalSettings(session.terminal);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  answerPrompts(session, std::string(" \r") + kControlC);
  EXPECT_EQ(e2e::waitExit(session.process.pid), 128 + SIGINT);
  expectScreen(session, onScreen(1, 21) + "20.8%" + kWipe + onScreen(22, 42) + "41.6%" + kWipe +
                            onScreen(43, 43) + "42.6%" + kWipe);
  EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(session.terminal), session.before));
}

TEST(PagerTest, PagesThroughToTheEnd) {
  struct Case {
    const char* what;
    unsigned short rows;
    std::string log;
    std::string keys;
    std::string screen;
  };
  const Case cases[] = {
      {"fits above the prompt line", 24, numberedLines(20), "", onScreen(1, 20)},
      // The viewer cannot know that the page's last line was the log's last.
      {"exactly one page", 24, numberedLines(21), " ", onScreen(1, 21) + "95.5%" + kWipe},
      {"one prompt, fewer lines than rows", 24, numberedLines(22), " ",
       onScreen(1, 21) + "91.3%" + kWipe + onScreen(22, 22)},
      {"more lines than rows", 24, numberedLines(30), " ",
       onScreen(1, 21) + "67.7%" + kWipe + onScreen(22, 30) + "100%\r\n"},
      {"four rows prompt after every line", 4, numberedLines(5), " x x ",
       onScreen(1, 1) + "16.7%" + kWipe + onScreen(2, 2) + "33.3%" + kWipe + onScreen(3, 3) +
           "50%" + kWipe + onScreen(4, 4) + "66.7%" + kWipe + onScreen(5, 5) + "83.3%" + kWipe +
           "100%\r\n"},
      {"three rows never prompt", 3, numberedLines(10), "", onScreen(1, 10) + "100%\r\n"},
      {"one row never prompts", 1, numberedLines(2), "", onScreen(1, 2) + "100%\r\n"},
      {"last line without a line feed", 4, "a\nb", "xx",
       std::string("a\r\n50%") + kWipe + "b\r\n100%" + kWipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    startViewer(session, c.rows, c.log);
    answerPrompts(session, c.keys);
    EXPECT_EQ(e2e::waitExit(session.process.pid), 0);
    expectScreen(session, c.screen);
    EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(session.terminal), session.before));
  }
}

TEST(PagerTest, CopiesWithoutPagingOnAZeroRowTerminalOrWithM) {
  struct Case {
    const char* what;
    unsigned short rows;
    std::vector<std::string> extra;
    std::string screen;
  };
  const Case cases[] = {
      {"zero rows", 0, {},
       "Something went wrong when obtaining your terminal size. Ignoring -m...\r\n" +
           onScreen(1, 30)},
      {"-m", 24, {"-m"}, onScreen(1, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    startViewer(session, c.rows, numberedLines(30), c.extra);
    EXPECT_EQ(e2e::waitExit(session.process.pid), 0);
    expectScreen(session, c.screen);
    EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(session.terminal), session.before));
  }
}

// ---------------------------------------------------------------------------
// A log of one huge line, and signals while the terminal is raw.

// Reads what the program writes until the tail of it holds part, keeping
// only the tail: the screen of a huge log is not kept whole.
bool drainUntil(const e2e::Terminal& terminal, const std::string& part, double seconds,
                size_t* total) {
  std::string tail;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  static char block[1 << 16];
  while (!contains(tail, part)) {
    if (Clock::now() > deadline) return false;
    struct pollfd ready = {terminal.master, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t got = read(terminal.master, block, sizeof block);
    if (got <= 0) continue;
    *total += static_cast<size_t>(got);
    tail.append(block, static_cast<size_t>(got));
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
  }
  return true;
}

long peakKiB(pid_t pid) {
  const std::string status = e2e::readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST(Pager, OneHugeLineTakesLittleMemory) {
  e2e::Sandbox sandbox;
  e2e::Terminal terminal;
  // Four rows: the viewer asks for a key after every line.
  ASSERT_TRUE(e2e::openTerminal(terminal, 4)) << "no pseudo-terminal";
  const size_t size = 200u << 20;
  const std::string path = sandbox.work() + "/huge.log";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    const std::string block(1 << 20, 'h');
    for (size_t written = 0; written < size; written += block.size())
      std::fwrite(block.data(), 1, block.size(), file);
    std::fputs("\n", file);
    std::fclose(file);
  }
  const struct termios before = e2e::terminalSettings(terminal);
  e2e::RunOptions options;
  options.args = {"-logfile", path, "-log"};
  options.timeout = 120;
  const e2e::Process viewer = e2e::startOnTerminal(sandbox, terminal, options);
  size_t shown = 0;
  ASSERT_TRUE(drainUntil(terminal, "%", 60, &shown)) << shown << " bytes shown";
  ASSERT_TRUE(e2e::waitForRawMode(terminal));
  const long peak = peakKiB(viewer.pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 16 * 1024) << "VmHWM " << peak << " KiB";
  EXPECT_GE(shown, size);
  // The key leads to the end of the log.
  e2e::typeKey(terminal, ' ');
  EXPECT_EQ(e2e::waitExit(viewer.pid, 10), 0);
  EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(terminal), before));
  unlink(path.c_str());
  std::printf("pager on a log of one %zu MiB line: VmHWM %.1f MiB at the prompt\n", size >> 20,
              static_cast<double>(peak) / 1024.0);
}

// Each signal whose default action ends the viewer, the real-time ones
// among them.
TEST(Pager, SignalAtThePromptRestoresTheTerminalAndEndsByIt) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE,
                           SIGVTALRM, SIGXCPU, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signal);
    Session session;
    ASSERT_NO_FATAL_FAILURE(startViewer(session, 4, "line 1\nline 2\nline 3\n"));
    ASSERT_TRUE(e2e::readUntil(session.terminal,
                               [](const std::string& s) { return contains(s, "%"); }))
        << session.terminal.screen;
    ASSERT_TRUE(e2e::waitForRawMode(session.terminal));
    // The viewer is waiting for the key by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(session.process.pid, 0);
    e2e::signalOwn(session.process.pid, signal);
    EXPECT_EQ(e2e::waitExit(session.process.pid, 5), 128 + signal);
    EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(session.terminal), session.before));
  }
}

// The same signals sent the moment the terminal turns raw, before the
// viewer waits for the key: the prompt's handlers must already be in place,
// or the signal's default action ends the viewer with the terminal raw.
TEST(Pager, SignalAsTheTerminalTurnsRawRestoresIt) {
  const int tries = 50;
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    int restored = 0;
    for (int i = 0; i < tries; ++i) {
      Session session;
      ASSERT_NO_FATAL_FAILURE(startViewer(session, 4, "line 1\nline 2\nline 3\n"));
      ASSERT_GT(session.process.pid, 0);
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while ((e2e::terminalSettings(session.terminal).c_lflag & ICANON) != 0 &&
             Clock::now() < deadline) {
      }
      e2e::signalOwn(session.process.pid, signal);
      EXPECT_EQ(e2e::waitExit(session.process.pid, 5), 128 + signal);
      restored += e2e::sameSettings(e2e::terminalSettings(session.terminal), session.before);
    }
    EXPECT_EQ(restored, tries);
    std::printf("signal %d as the terminal turned raw: terminal restored in %d of %d tries\n",
                signal, restored, tries);
  }
}

}  // namespace
