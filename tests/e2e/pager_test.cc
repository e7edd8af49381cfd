// The log viewer on a real terminal: pages, percentages, keys, and the
// terminal left as it was found on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "harness.h"
#include "pty.h"

namespace {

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

}  // namespace
