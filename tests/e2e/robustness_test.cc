// Inputs and moments meant to stall or mislead the monitor: FIFOs where its
// files belong, NUL bytes and oversized values in the configuration, shared
// configuration files and foreign state directories, names that are markup,
// stop signals while a hook or a probe runs, steps of the wall clock during
// an outage, and a log of one huge line in the pager.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "instance_helpers.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The resolver of an isolated run reads only the hosts file, which then
// knows the names a test made up.
void useHostsFile(const e2e::Sandbox& sandbox, const std::string& extraHosts) {
  e2e::writeFile(sandbox.etcUpper() + "/nsswitch.conf", "hosts: files\n");
  e2e::writeFile(sandbox.etcUpper() + "/hosts",
                 "127.0.0.1 localhost\n::1 localhost ip6-localhost\n" + extraHosts);
}

// The number a process wrote into a file, once the process is the program
// named: only then does the id belong to this test.
pid_t waitForOwnPid(const std::string& file, const std::string& program, double seconds = 10) {
  pid_t pid = 0;
  e2e::waitFor(
      [&] {
        pid = static_cast<pid_t>(std::atoi(e2e::readFile(file).c_str()));
        return pid > 0 && contains(e2e::readFile("/proc/" + std::to_string(pid) + "/cmdline"),
                                   program);
      },
      seconds);
  return pid > 0 && e2e::isRunning(pid) ? pid : 0;
}

// ---------------------------------------------------------------------------
// A FIFO where a state file, a log or the failed-probe file belongs would
// make an open for reading or writing wait forever for a second party.

TEST(Fifo, EveryCommandAndTheStartEndAtOnce) {
  struct Case {
    std::string file;     // the name in ~/.kelvo, or "-logfile" for a log of the command line
    std::vector<std::string> command;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"-status"}, {"-log", "-m"}, {"-err"}, {"-turn"}, {"-quit"}, {"-reset"}, {"START"}};
  std::vector<Case> cases;
  for (const char* file : {"tot6", "kelvo.pid", "tot", "log", "errors", "-logfile"})
    for (const auto& command : commands) cases.push_back({file, command});

  // The harness finds out once whether it may isolate a run; that first
  // look is not the program's time.
  e2e::namespacesAvailable();
  int prompt = 0;
  double slowest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.command[0]);
    e2e::Sandbox sandbox;
    const std::string config = e2e::writeQuickConfig(sandbox);
    mkdir(sandbox.stateDir().c_str(), 0700);
    // A state directory that is already set up, so that the FIFO is the
    // only thing out of the ordinary.
    e2e::writeFile(sandbox.state("tot6"), "0\n0\n");
    const std::string fifo =
        c.file == "-logfile" ? sandbox.work() + "/fifo.log" : sandbox.state(c.file);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    e2e::RunOptions options;
    options.timeout = 5;
    if (c.command[0] == "START") options.args = {"-config", config};
    if (c.file == "-logfile") options.args.insert(options.args.end(), {"-logfile", fifo});
    if (c.command[0] == "START")
      options.args.push_back("-nd");
    else
      options.args.insert(options.args.end(), c.command.begin(), c.command.end());
    const auto started = Clock::now();
    const e2e::RunResult result = sandbox.run(options);
    const double took = secondsSince(started);
    // The harness reads the pid file when it cleans up.
    unlink(fifo.c_str());
    slowest = std::max(slowest, took);
    prompt += took < 1 && !result.timedOut;
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "kelvo: " + fifo + " is not a regular file\n");
    EXPECT_EQ(sandbox.pingCalls(), "");
  }
  std::printf("FIFOs: %d of %zu cases ended within 1 s (slowest %.3f s)\n", prompt, cases.size(),
              slowest);
}

// ---------------------------------------------------------------------------
// Configuration values the C interfaces would see cut short, and files
// that others may have written.

TEST(ConfigRefusal, NulByteInAValueRunsNoProbe) {
  for (const std::string key : {"ip", "fbip", "ip6", "fbip6", "iface", "pint"}) {
    SCOPED_TRACE(key);
    e2e::Sandbox sandbox;
    sandbox.installFakePing();
    // The value goes on after the NUL byte with what would still pass as
    // the value alone.
    const std::string alone = key == "pint"                    ? "0.5"
                              : key == "ip6" || key == "fbip6" ? "::1"
                                                               : "127.0.0.1";
    const std::string value = alone + std::string("\0" "1", 2);
    // Every other line is one a quick start takes.
    std::vector<std::string> lines = {"interval=1", "dinterval=1"};
    if (key != "pint") lines.push_back("pint=0.5");
    if (key != "ip") lines.push_back("ip=127.0.0.1");
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const std::string config = sandbox.writeConfig(text + key + "=" + value + "\n");
    const size_t line = lines.size() + 1;
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "kelvo: " + config + ": line " + std::to_string(line) +
                              ": the value of " + key + " holds a NUL byte\n");
    EXPECT_EQ(sandbox.pingCalls(), "");
  }
}

// A value longer than exec, the resolver or the file system takes would
// fail only later, when nobody is there to read why.
TEST(ConfigRefusal, OversizedValuesAreRefusedAtStart) {
  struct Case {
    std::string key;
    std::string value;
    std::string complaint;
  };
  const Case cases[] = {
      {"cmd4dn", std::string(200000, ':'), "is longer than"},
      {"iface", std::string(200000, 'e'), "is longer than"},
      {"ip", std::string(2000, 'a'), "is longer than"},
      {"logFile", "", "has a part longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    e2e::Sandbox sandbox;
    std::string value = c.value;
    if (c.key == "logFile") value = sandbox.work() + "/" + std::string(300, 'l') + "/log";
    const std::string config = e2e::writeQuickConfig(
        sandbox, std::string(c.key == "ip" ? "" : "ip=127.0.0.1\n") +
                     "interval=1\ndinterval=1\npint=0.2\n" + c.key + "=" + value + "\n");
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1);
    std::smatch found;
    const std::regex line("kelvo: the value of " + c.key + " " + c.complaint +
                          " the system allows \\(at most ([0-9]+) bytes\\)\n");
    ASSERT_TRUE(std::regex_match(result.out, found, line)) << result.out.substr(0, 500);
    const size_t most = std::stoul(found[1]);
    EXPECT_LT(most, c.key == "logFile" ? 300u : value.size());
    EXPECT_GT(most, 0u);
    EXPECT_EQ(sandbox.pingCalls(), "");
  }
}

// Whoever may write the configuration decides what the hooks run.
TEST(ConfigRefusal, FileWritableByOthersIsNotRead) {
  struct Case {
    int mode;
    const char* modeText;
    bool refused;
  };
  for (const Case& c : {Case{0664, "0664", true}, Case{0646, "0646", true},
                        Case{0644, "0644", false}, Case{0600, "0600", false}}) {
    SCOPED_TRACE(c.modeText);
    e2e::Sandbox sandbox;
    // A line that is an error once read shows that the file was read.
    const std::string config = sandbox.writeConfig("bogus\n");
    chmod(config.c_str(), static_cast<mode_t>(c.mode));
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.timeout = 5;
    const e2e::RunResult result = sandbox.run(options);
    EXPECT_EQ(result.status, 1);
    if (c.refused)
      EXPECT_EQ(result.out, "kelvo: " + config + " is writable by others than its owner (mode " +
                                c.modeText + "); refusing to read it\n");
    else
      EXPECT_TRUE(contains(result.out, "line 1")) << result.out;
  }
}

// ---------------------------------------------------------------------------
// -reset removes what is in ~/.kelvo; through a link or in another user's
// directory those would be someone else's files.

TEST(ResetRefusal, LeavesALinkedStateDirectoryAlone) {
  e2e::Sandbox sandbox;
  const std::string elsewhere = sandbox.root() + "/elsewhere";
  mkdir(elsewhere.c_str(), 0700);
  for (const char* name : {"tot6", "log", "precious"}) e2e::writeFile(elsewhere + "/" + name, "0\n0\n");
  ASSERT_EQ(symlink(elsewhere.c_str(), sandbox.stateDir().c_str()), 0);
  const std::vector<std::string> before = e2e::listDirectory(elsewhere);

  const e2e::RunResult result = sandbox.run({"-reset"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "kelvo: " + sandbox.stateDir() + " is a symbolic link; -reset leaves it alone\n");
  EXPECT_EQ(e2e::listDirectory(elsewhere), before);
  struct stat info;
  ASSERT_EQ(lstat(sandbox.stateDir().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(ResetRefusal, LeavesAnotherUsersStateDirectoryAlone) {
  KELVO_REQUIRE_ROOT();
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0755);
  for (const char* name : {"tot6", "log", "precious"}) {
    e2e::writeFile(sandbox.state(name), "0\n0\n");
    ASSERT_EQ(chown(sandbox.state(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ASSERT_EQ(chown(sandbox.stateDir().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::vector<std::string> before = e2e::listDirectory(sandbox.stateDir());

  const e2e::RunResult result = sandbox.run({"-reset"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kelvo: " + sandbox.stateDir() + " is not yours; -reset leaves it alone\n");
  EXPECT_EQ(e2e::listDirectory(sandbox.stateDir()), before);
}

// ---------------------------------------------------------------------------
// Targets and the node name come from outside; in the HTML log they must
// stay text.

TEST(HtmlLog, TargetsAndNodeNameAreEscaped) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  const std::string ip = "<h1>big&\"x</h1>";
  const std::string fbip = "f&g";
  const std::string node = "<b>x&y</b>";
  useHostsFile(sandbox, "127.0.0.1 " + ip + " " + fbip + "\n");
  const std::string html = sandbox.work() + "/log.html";
  const std::string config = e2e::writeQuickConfig(
      sandbox, "ip=" + ip + "\nfbip=" + fbip + "\ninterval=1\ndinterval=1\npint=0.2\nhtmlFile=" +
                   html + "\n");
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.inChild = [node] {
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(node.data(), node.size()) != 0) _exit(124);
  };
  const e2e::Process instance = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > 0; }))
      << instance.out() << instance.err();
  ASSERT_TRUE(e2e::stopInstance(sandbox, instance.pid));
  EXPECT_EQ(e2e::waitExit(instance.pid), 0);

  const std::string page = e2e::readFile(html);
  EXPECT_TRUE(contains(page, "<title>Connection performance for &lt;b&gt;x&amp;y&lt;/b&gt;</title>"))
      << page;
  EXPECT_TRUE(contains(page, "Running on &lt;b&gt;x&amp;y&lt;/b&gt;\n")) << page;
  EXPECT_TRUE(contains(page, "Using IPv4 target(s): &lt;h1&gt;big&amp;&quot;x&lt;/h1&gt; & f&amp;g\n"))
      << page;
  EXPECT_FALSE(contains(page, "<h1>")) << page;
  EXPECT_FALSE(contains(page, "<b>")) << page;
  const std::string plain = e2e::readFile(sandbox.state("log"));
  EXPECT_TRUE(contains(plain, "Running on " + node + "\n")) << plain;
  EXPECT_TRUE(contains(plain, "Using IPv4 target(s): " + ip + " & " + fbip + "\n")) << plain;

  // What a browser makes of the page: no heading, no bold element.
  if (access("/usr/bin/chromium", X_OK) == 0) {
    const e2e::RunResult dom = [&] {
      const std::string out = sandbox.root() + "/dom";
      const std::string command = "timeout 30 /usr/bin/chromium --headless --no-sandbox "
                                  "--disable-gpu --dump-dom 'file://" + html + "' > '" + out +
                                  "' 2>/dev/null";
      e2e::RunResult r;
      r.status = std::system(command.c_str());
      r.out = e2e::readFile(out);
      return r;
    }();
    if (dom.status == 0 && !dom.out.empty()) {
      EXPECT_FALSE(contains(dom.out, "<h1>")) << dom.out;
      EXPECT_FALSE(contains(dom.out, "<b>")) << dom.out;
      EXPECT_TRUE(contains(dom.out, "&lt;h1&gt;big&amp;\"x&lt;/h1&gt;")) << dom.out;
      std::printf("headless browser: the page has no <h1> or <b> element\n");
    }
  }
}

// ---------------------------------------------------------------------------
// A stop signal while the monitor waits for a hook or a probe ends it at
// once; the hook is the user's and may finish later, the probe is ended.

struct StopTry {
  double latency = -1;
  int status = -1;
  bool caught = false;
  bool pidFileGone = false;
  bool childGone = false;
};

StopTry stopDuringChild(e2e::Sandbox& sandbox, const std::string& config,
                        const std::string& pidFile, bool childMustGo) {
  StopTry result;
  unlink(pidFile.c_str());
  const e2e::Process instance = sandbox.start({"-config", config, "-nd"});
  const pid_t child = waitForOwnPid(pidFile, "sleep");
  if (child <= 0 || instance.pid <= 0) return result;
  const auto sent = Clock::now();
  e2e::signalOwn(instance.pid, SIGTERM);
  result.status = e2e::waitExit(instance.pid, 10);
  result.latency = secondsSince(sent);
  result.caught = contains(instance.out(), "Caught SIGTERM");
  result.pidFileGone = !e2e::fileExists(sandbox.state("kelvo.pid"));
  if (childMustGo) {
    result.childGone = e2e::waitFor([&] { return !e2e::isRunning(child); }, 1);
  } else if (e2e::isRunning(child)) {
    // The hook was left to finish; it is this test's own, seen by its id.
    kill(child, SIGKILL);
  }
  return result;
}

TEST(StopSignal, EndsTheWaitForAHookOrAProbeAtOnce) {
  KELVO_REQUIRE_LOW_PINT();
  const int tries = 100;
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "probe" : "hook");
    e2e::Sandbox sandbox;
    const std::string pidFile = sandbox.root() + "/child.pid";
    std::string config;
    if (probe) {
      config = e2e::writeQuickConfig(sandbox);
      e2e::writeFile(sandbox.bin() + "/ping",
                     "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 30\n", 0755);
    } else {
      // The target and its fallback never answer: the first check runs
      // the down hook.
      config = e2e::writeQuickConfig(sandbox,
                                     "ip=127.0.0.1\nfbip=127.0.0.1\ninterval=1\ndinterval=1\n"
                                     "pint=0.2\ncmd4dn=echo $$ > '" + pidFile +
                                         "'; exec sleep 20\n");
      sandbox.setPingStatuses("127.0.0.1", "1\n");
    }
    std::vector<double> latencies;
    for (int i = 0; i < tries; ++i) {
      const StopTry t = stopDuringChild(sandbox, config, pidFile, probe);
      ASSERT_GE(t.latency, 0) << "try " << i << ": the " << (probe ? "probe" : "hook")
                              << " never ran";
      latencies.push_back(t.latency);
      EXPECT_LT(t.latency, 1.0) << "try " << i;
      EXPECT_EQ(t.status, 0) << "try " << i;
      EXPECT_TRUE(t.caught) << "try " << i;
      EXPECT_TRUE(t.pidFileGone) << "try " << i;
      if (probe) {
        EXPECT_TRUE(t.childGone) << "try " << i << ": the probe lives on";
      }
      if (::testing::Test::HasFailure()) break;
    }
    std::printf("SIGTERM during the %s: %zu tries, stop latency median %.3f s, max %.3f s\n",
                probe ? "probe" : "hook", latencies.size(), median(latencies),
                *std::max_element(latencies.begin(), latencies.end()));
  }
}

// ---------------------------------------------------------------------------
// Steps of the wall clock during an outage change neither its duration nor
// the total in the counter file.

long secondsOfDownFor(const std::string& log) {
  static const std::regex line("\tDown for: ([0-9]+):([0-9]+):([0-9]+)\n");
  std::smatch found;
  if (!std::regex_search(log, found, line)) return -1;
  return std::stol(found[1]) * 3600 + std::stol(found[2]) * 60 + std::stol(found[3]);
}

TEST(ClockStep, DurationOfAnOutageIsTheRealOne) {
  KELVO_REQUIRE_LOW_PINT();
#ifndef KELVO_CLOCK_SHIFT
  GTEST_SKIP() << "the clock shift library is built on Linux only";
#else
  for (const long step : {-3600L, 3600L}) {
    SCOPED_TRACE(step);
    e2e::Sandbox sandbox;
    const std::string shift = sandbox.root() + "/shift";
    e2e::writeFile(shift, "0\n");
    const std::string config = e2e::writeQuickConfig(
        sandbox, "ip=127.0.0.1\nfbip=127.0.0.1\ninterval=1\ndinterval=1\npint=0.2\n");
    sandbox.setPingStatuses("127.0.0.1", "1\n");
    e2e::RunOptions options;
    options.args = {"-config", config, "-nd"};
    options.env["LD_PRELOAD"] = std::string(KELVO_CLOCK_SHIFT);
    options.env["KELVO_CLOCK_SHIFT_FILE"] = shift;
    // A sanitized kelvo would refuse a library loaded before its runtime.
    options.env["ASAN_OPTIONS"] = std::string("verify_asan_link_order=0");
    const e2e::Process instance = sandbox.start(options);
    const std::string log = sandbox.state("log");
    ASSERT_TRUE(e2e::waitFor([&] { return contains(e2e::readFile(log), "Connection down"); }))
        << instance.out() << instance.err();
    const auto down = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    e2e::writeFile(shift, std::to_string(step) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sandbox.setPingStatuses("127.0.0.1", "0\n");
    ASSERT_TRUE(e2e::waitFor([&] { return secondsOfDownFor(e2e::readFile(log)) >= 0; }))
        << instance.out();
    const double real = secondsSince(down);
    ASSERT_TRUE(e2e::stopInstance(sandbox, instance.pid));
    const long recorded = secondsOfDownFor(e2e::readFile(log));
    EXPECT_NEAR(static_cast<double>(recorded), real, 2.0);
    EXPECT_EQ(e2e::readFile(sandbox.state("tot")), "1\n" + std::to_string(recorded) + "\n");
    std::printf("wall clock stepped %+ld s during an outage of %.1f s: Down for %ld s, tot \"%s\"\n",
                step, real, recorded, e2e::readFile(sandbox.state("tot")).c_str());
  }
#endif
}

// ---------------------------------------------------------------------------
// The pager on a real terminal.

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

TEST(Pager, SignalAtThePromptRestoresTheTerminalAndEndsByIt) {
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    e2e::Sandbox sandbox;
    e2e::Terminal terminal;
    ASSERT_TRUE(e2e::openTerminal(terminal, 4)) << "no pseudo-terminal";
    const std::string path = sandbox.work() + "/test.log";
    e2e::writeFile(path, "line 1\nline 2\nline 3\n");
    const struct termios before = e2e::terminalSettings(terminal);
    e2e::RunOptions options;
    options.args = {"-logfile", path, "-log"};
    const e2e::Process viewer = e2e::startOnTerminal(sandbox, terminal, options);
    ASSERT_TRUE(e2e::readUntil(terminal, [](const std::string& s) { return contains(s, "%"); }))
        << terminal.screen;
    ASSERT_TRUE(e2e::waitForRawMode(terminal));
    // The viewer is waiting for the key by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(viewer.pid, 0);
    e2e::signalOwn(viewer.pid, signal);
    EXPECT_EQ(e2e::waitExit(viewer.pid, 5), 128 + signal);
    EXPECT_TRUE(e2e::sameSettings(e2e::terminalSettings(terminal), before));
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
      e2e::Sandbox sandbox;
      e2e::Terminal terminal;
      ASSERT_TRUE(e2e::openTerminal(terminal, 4)) << "no pseudo-terminal";
      const std::string path = sandbox.work() + "/test.log";
      e2e::writeFile(path, "line 1\nline 2\nline 3\n");
      const struct termios before = e2e::terminalSettings(terminal);
      e2e::RunOptions options;
      options.args = {"-logfile", path, "-log"};
      const e2e::Process viewer = e2e::startOnTerminal(sandbox, terminal, options);
      ASSERT_GT(viewer.pid, 0);
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while ((e2e::terminalSettings(terminal).c_lflag & ICANON) != 0 && Clock::now() < deadline) {
      }
      e2e::signalOwn(viewer.pid, signal);
      EXPECT_EQ(e2e::waitExit(viewer.pid, 5), 128 + signal);
      restored += e2e::sameSettings(e2e::terminalSettings(terminal), before);
    }
    EXPECT_EQ(restored, tries);
    std::printf("signal %d as the terminal turned raw: terminal restored in %d of %d tries\n",
                signal, restored, tries);
  }
}

}  // namespace
