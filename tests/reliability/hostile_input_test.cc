// Input meant to break the program: shell syntax in values that reach a
// command line, huge and binary configuration files, a flood of arguments,
// pid files that do not name a process, state directories the user may not
// use, names at the length limit of the log turning, and history lines no
// monitor can have written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace {

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// A command named "_" that leaves a mark when anything runs it; every
// payload below tries to run it.
std::string installMarker(const e2e::Sandbox& sandbox) {
  const std::string mark = sandbox.root() + "/ran";
  e2e::writeFile(sandbox.bin() + "/_", "#!/bin/sh\necho \"$0 $*\" >> '" + mark + "'\n", 0755);
  return mark;
}

// ---------------------------------------------------------------------------
// Shell syntax in every value that the probe puts into a command line.

class ShellSyntax : public testing::TestWithParam<std::string> {};

TEST_P(ShellSyntax, ReachesPingAsOneWordAndRunsNothing) {
  KELVO_REQUIRE_NAMESPACES();
  const std::string p = GetParam();
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  const std::string mark = installMarker(sandbox);
  const std::string ip = "4" + p, fbip = "5" + p, ip6 = "6" + p, fbip6 = "7" + p;
  const std::string iface = "i " + p, pint = "-1" + p;  // no letters in pint
  e2e::useFilesOnlyResolver(sandbox, "127.0.0.1 " + ip + " " + fbip + "\n::1 " + ip6 + " " +
                                         fbip6 + "\n");
  // The targets fail, so that the fallbacks run too.
  sandbox.setPingStatuses(ip, "1\n");
  sandbox.setPingStatuses(ip6, "1\n");
  const std::string config = sandbox.writeConfig(rel::fastConfig(
      "1", pint,
      "ip=" + ip + "\nfbip=" + fbip + "\nip6=" + ip6 + "\nfbip6=" + fbip6 + "\niface=" + iface +
          "\n"));
  const e2e::Process monitor = sandbox.start({"-config", config});
  const bool probed = e2e::waitFor(
      [&] { return rel::countLines(sandbox.pingCalls(), "ping") >= 4; }, 10);
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 10), 0);
  ASSERT_TRUE(probed) << monitor.out() << monitor.err();

  const std::string options = " -I " + iface + " -i " + pint + " -n -c 2 ";
  int whole = 0;
  for (const auto& line : {"ping" + options + ip, "ping" + options + fbip,
                           "ping6" + options + ip6, "ping6" + options + fbip6}) {
    const bool found = sandbox.pingCalls().find(line + "\n") != std::string::npos;
    whole += found;
    EXPECT_TRUE(found) << line << "\n" << sandbox.pingCalls();
  }
  const size_t ran = rel::countLines(e2e::readFile(mark), "") +
                     e2e::fileExists(sandbox.state("__")) + e2e::fileExists(sandbox.work() + "/__");
  EXPECT_EQ(ran, 0u) << e2e::readFile(mark);
  std::printf("values with %s: %d of 4 probe command lines reached ping whole, %zu commands run\n",
              p.c_str(), whole, ran);
}

INSTANTIATE_TEST_SUITE_P(Payloads, ShellSyntax,
                         testing::Values(";_", "|_", "&&_", "$(_)", "`_`", "';_;'",
                                         "\";_;\"", ">__", "\\;_"));

// An interface name is not looked up anywhere, so it may hold what no host
// name can: a newline, which ends a shell command.
TEST(ShellSyntaxLine, NewlineInInterfaceRunsNothing) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  const std::string mark = installMarker(sandbox);
  const std::string config = sandbox.writeConfig(rel::fastConfig("1", "-1"));
  const e2e::Process monitor =
      sandbox.start({"-config", config, "-iface", "lo\n_\n", "-ip", "127.0.0.1"});
  const bool probed = e2e::waitFor([&] { return !sandbox.pingCalls().empty(); }, 10);
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 10), 0);
  ASSERT_TRUE(probed) << monitor.out();
  EXPECT_TRUE(startsWith(sandbox.pingCalls(), "ping -I lo\n_\n -i -1 -n -c 2 127.0.0.1\n"))
      << sandbox.pingCalls();
  EXPECT_FALSE(e2e::fileExists(mark));
  std::printf("interface name with a newline reached ping whole, 0 commands run\n");
}

// A NUL byte in a configured target cuts the text a C interface sees; what
// is left must still be no command to the shell.
TEST(ShellSyntaxLine, NulByteInTargetRunsNothing) {
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  const std::string mark = installMarker(sandbox);
  e2e::useFilesOnlyResolver(sandbox);
  const std::string config = sandbox.writeConfig(
      rel::fastConfig("1", "-1", std::string("ip=127.0.0.1\0;_;\n", 17)));
  const e2e::Process monitor = sandbox.start({"-config", config});
  // Either it refuses the target or it runs its first check.
  e2e::waitFor([&] { return !e2e::isRunning(monitor.pid) ||
                            monitor.out().find("Sending ICMP request") != std::string::npos; },
               10);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  e2e::signalOwn(monitor.pid, SIGTERM);
  const int status = e2e::waitExit(monitor.pid, 10);
  EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << monitor.out();
  EXPECT_FALSE(e2e::fileExists(mark)) << e2e::readFile(mark);
  std::printf("target with a NUL byte: exit %d, 0 commands run\n", status);
}

// ---------------------------------------------------------------------------
// Configuration files of huge lines and binary garbage.

struct ConfigCase {
  const char* name;
  std::string content;     // the file; "@" stands for the path of the marker file
  int status;
  std::string out;         // the whole expected standard output
};

std::string replaceMark(std::string text, const std::string& path) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
  return text;
}

std::string garbage(size_t size, unsigned seed, bool comment) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    std::string line(1 + random() % 300, '\0');
    for (auto& c : line) {
      c = static_cast<char>(random() % 256);
      if (c == '\n') c = '\0';
    }
    if (comment) line[0] = (random() % 2) ? '#' : ' ';
    text += line + "\n";
  }
  return text;
}

std::vector<ConfigCase> configCases() {
  const std::string mib(1 << 20, 'a');
  const std::string nulKey = std::string("nobeep\0=true", 12);
  const std::string binaryLine = std::string("\x01\0\xff\r\x1b[2J\0tail", 11) + mib.substr(0, 40);
  return {
      {"megabyte comment, then a setting", "#" + mib + "\n " + mib + "\nerrfile=@\n", 0,
       "marker\n"},
      {"megabyte value counts as one line", "ip=" + mib + "\nbogus\n", 1,
       "Unknown argument: bogus\n in config file at line 2\n"},
      {"megabyte unknown line", "z" + mib + "\n", 1,
       "Unknown argument: z" + mib + "\n in config file at line 1\n"},
      {"binary comments, then a setting", garbage(200000, 7, true) + "errfile=@\n", 0,
       "marker\n"},
      {"binary line is echoed whole", binaryLine + "\n" + garbage(5000, 8, false), 1,
       "Unknown argument: " + binaryLine + "\n in config file at line 1\n"},
      {"NUL inside a key", "errfile=@\n" + nulKey + "\n", 1,
       "Unknown argument: " + nulKey + "\n in config file at line 2\n"},
  };
}

TEST(HostileConfig, HugeAndBinaryFilesGiveTheirClearResult) {
  e2e::Sandbox sandbox;
  const std::string marker = sandbox.work() + "/probes";
  e2e::writeFile(marker, "marker\n");
  size_t biggest = 0;
  int checked = 0, clear = 0;
  for (const ConfigCase& c : configCases()) {
    SCOPED_TRACE(c.name);
    const std::string content = replaceMark(c.content, marker);
    biggest = std::max(biggest, content.size());
    // Named with -config, and found by the start-up search.
    std::vector<std::vector<std::string>> runs = {{"-config", sandbox.writeConfig(content), "-err"}};
    if (e2e::namespacesAvailable()) {
      e2e::writeFile(sandbox.usrLocalEtc() + "/kelvo.conf", content);
      runs.push_back({"-err"});
    }
    for (const auto& args : runs) {
      SCOPED_TRACE(args.front());
      const e2e::RunResult result = sandbox.run(args);
      EXPECT_EQ(result.status, c.status);
      const std::string out = replaceMark(c.out, marker);
      ++checked;
      clear += result.status == c.status && result.out == out;
      EXPECT_TRUE(result.out == out) << "output of " << result.out.size()
                                     << " bytes differs from " << out.size() << " expected: ["
                                     << result.out.substr(0, 200) << "]";
    }
  }
  std::printf("%d runs on hostile configuration files up to %.1f MiB: %d with the exact "
              "expected result\n",
              checked, static_cast<double>(biggest) / 1048576.0, clear);
}

// ---------------------------------------------------------------------------
// A hundred thousand words on the command line.

TEST(HostileArguments, HundredThousandWordsAreScannedQuickly) {
  e2e::Sandbox sandbox;
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string outStart;
  };
  const size_t n = 100000;
  std::vector<std::string> pairs;
  for (size_t i = 0; i < n / 2; ++i) {
    pairs.push_back("-ip");
    pairs.push_back("127.0.0.1");
  }
  auto with = [](std::vector<std::string> words, const std::string& last) {
    words.push_back(last);
    return words;
  };
  const std::vector<Case> cases = {
      {with(std::vector<std::string>(n, "-4"), "-v"), 0, "kelvo-1.1.5+ipv6\n"},
      {with(std::vector<std::string>(n, "-m"), "-ip"), 1,
       "Option -ip requires an argument\n\nusage:  kelvo"},
      {with(pairs, "-bogus"), 1, "Unknown command line argument: -bogus\n\nusage:  kelvo"},
      {with(std::vector<std::string>(n, "-s"), "-quit"), 0, ""},
  };
  double slowest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + " ... " + c.words.back());
    const auto begin = std::chrono::steady_clock::now();
    const e2e::RunResult result = sandbox.run(c.words);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    slowest = std::max(slowest, seconds);
    EXPECT_EQ(result.status, c.status) << result.out.substr(0, 300);
    EXPECT_TRUE(startsWith(result.out, c.outStart)) << result.out.substr(0, 300);
    if (c.outStart.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_LT(seconds, 10);
  }
  std::printf("%zu command lines of 100001 words: slowest %.2f s\n", cases.size(), slowest);
}

// ---------------------------------------------------------------------------
// Pid files that name no process: no signal may ever reach a process group.
//
// The control command runs as the third process of a fresh pid namespace,
// beside a canary that carries the program's own name in its own process
// group, so that kill(0), kill(-1) or kill(-group) would end the canary or
// the command, and nothing outside the namespace could be hit.

std::string expand(std::string text, pid_t canary) {
  const std::pair<std::string, std::string> fields[] = {
      {"{pid}", std::to_string(canary)},
      {"{wrapped}", std::to_string((1LL << 32) + canary)},
  };
  for (const auto& [name, value] : fields)
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

const int kCanaryKilled = 99;

// Runs in the harness's child, in its private mount namespace; returns only
// in the process that goes on to run the command.
void runBesideCanary(const std::string& canaryPath, const std::string& pidFile,
                     const std::string& pidText) {
  if (unshare(CLONE_NEWPID) != 0) _exit(125);
  const pid_t init = fork();
  if (init != 0) {
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  // The namespace's first process: its own /proc, the canary, the pid
  // file, then the command.
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(125);
  const pid_t canary = fork();
  if (canary == 0) {
    setpgid(0, 0);
    execl(canaryPath.c_str(), canaryPath.c_str(), static_cast<char*>(nullptr));
    _exit(126);
  }
  setpgid(canary, canary);
  e2e::waitFor([&] { return e2e::readFile("/proc/" + std::to_string(canary) + "/comm") != ""; }, 5);
  e2e::writeFile(pidFile, expand(pidText, canary));
  const pid_t command = fork();
  if (command == 0) {
    setpgid(0, 0);
    return;
  }
  int status = 0;
  waitpid(command, &status, 0);
  const bool canaryAlive = waitpid(canary, nullptr, WNOHANG) == 0;
  e2e::signalOwn(canary, SIGKILL);
  if (!canaryAlive) _exit(kCanaryKilled);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

class PidFileText : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(PidFileText, IsRefusedWithoutSignallingAnyGroup) {
  KELVO_REQUIRE_NAMESPACES();
  const std::string text = std::get<0>(GetParam());
  const std::string command = std::get<1>(GetParam());
  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-v"}).status, 0);  // prepares the state directory
  const std::string binary = e2e::kelvoBinary();
  const std::string canary = sandbox.root() + "/canary/" + binary.substr(binary.rfind('/') + 1);
  mkdir((sandbox.root() + "/canary").c_str(), 0755);
  e2e::writeFile(canary, "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);

  e2e::RunOptions options;
  options.args = {command};
  const std::string pidFile = sandbox.state("kelvo.pid");
  options.inChild = [&] { runBesideCanary(canary, pidFile, text); };
  const e2e::RunResult result = sandbox.run(options);
  EXPECT_NE(result.status, kCanaryKilled) << "a signal reached the canary's process group";
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_FALSE(e2e::fileExists(pidFile)) << "the unusable pid file was left in place";
  EXPECT_NE(result.out + result.err, "") << "nothing reported";
  const bool hit = result.status == kCanaryKilled || result.status > 128;
  std::string shown = text;
  for (size_t at; (at = shown.find('\n')) != std::string::npos;) shown.replace(at, 1, "\\n");
  std::printf("pid file [%s] with %s: exit %d, pid file %s, %s\n",
              shown.c_str(), command.c_str(), result.status,
              e2e::fileExists(pidFile) ? "kept" : "removed",
              hit ? "a process group was signalled" : "no signal sent");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PidFileText,
    testing::Combine(testing::Values("", "\n", "0\n", "-1\n", "-{pid}\n", "{pid}\n-{pid}\n",
                                     "99999999999999999999\n", "-99999999999999999999\n",
                                     "{wrapped}\n", "abc\n", " +0\n"),
                     testing::Values("-quit", "-detach")));

// ---------------------------------------------------------------------------
// A state directory the user may not read or write.

struct Nobody {
  uid_t uid;
  gid_t gid;
};

Nobody nobody() {
  const passwd* entry = getpwnam("nobody");
  return entry ? Nobody{entry->pw_uid, entry->pw_gid} : Nobody{65534, 65534};
}

// A state directory with counters "3" and "30", owned by owner, with the
// given modes for the directory and its files.
void prepareState(const e2e::Sandbox& sandbox, uid_t owner, gid_t group, int dirMode,
                  int fileMode) {
  chown(sandbox.home().c_str(), nobody().uid, nobody().gid);
  mkdir(sandbox.stateDir().c_str(), 0700);
  const std::pair<const char*, const char*> files[] = {
      {"tot", "3\n30\n"}, {"tot6", "0\n0\n"}, {"stat", "UP\nJUSTSTARTED\n"}, {"log", "\n"},
      {"errors", ""}};
  for (const auto& [name, content] : files) {
    e2e::writeFile(sandbox.state(name), content, fileMode);
    chown(sandbox.state(name).c_str(), owner, group);
  }
  chown(sandbox.stateDir().c_str(), owner, group);
  chmod(sandbox.stateDir().c_str(), dirMode);
}

TEST(StateDirectory, UnreadableDirectoryIsRefusedAndLeftAlone) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  prepareState(sandbox, 0, 0, 0700, 0600);
  e2e::RunOptions options;
  options.args = {"-nd", "-ip", "127.0.0.1"};
  options.asNobody = true;
  const e2e::RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Could not open " + sandbox.state("log") + " for writing. Aborting..\n");
  EXPECT_EQ(e2e::readFile(sandbox.state("tot")), "3\n30\n");
  std::printf("unreadable state directory: exit %d, counters kept \"3 30\"\n", result.status);
}

// In a directory where the pid file can be made, but whose files may only
// be read.
TEST(StateDirectory, ReadOnlyFilesAreRefusedAndLeftAlone) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  prepareState(sandbox, nobody().uid, nobody().gid, 0700, 0400);
  e2e::RunOptions options;
  options.args = {"-nd", "-ip", "127.0.0.1"};
  options.asNobody = true;
  const e2e::RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Could not open IPv4 error log: " + sandbox.state("errors") +
                            " for writing: Permission denied\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(e2e::readFile(sandbox.state("tot")), "3\n30\n");
  std::printf("read-only state files: exit %d, counters kept \"3 30\"\n", result.status);
}

// A directory that no longer takes new files under a running monitor (a
// start there is refused: its pid file could not be made): the counters,
// replaced through a new file, stay whole.
TEST(StateDirectory, UnwritableDirectoryKeepsCountersWhole) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  chmod((sandbox.root() + "/fake").c_str(), 0777);
  // Two checks answered, then one outage; the plan is used up by nobody.
  e2e::writeFile(sandbox.root() + "/fake/127.0.0.1", "0\n0\n1\n0\n", 0666);
  prepareState(sandbox, nobody().uid, nobody().gid, 0700, 0600);
  // Without root the packet interval must stay above 0.2 s.
  const std::string config =
      sandbox.writeConfig(rel::fastConfig("1", "0.5", "ip=127.0.0.1\n"));
  e2e::RunOptions options;
  options.args = {"-config", config};
  options.asNobody = true;
  const e2e::Process monitor = sandbox.start(options);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > 0; })) << monitor.out();
  ASSERT_LT(e2e::probeCount(sandbox), 3u) << "the outage came before the directory was closed";
  chmod(sandbox.stateDir().c_str(), 0500);
  const bool recorded = e2e::waitFor(
      [&] {
        return rel::countLines(e2e::readFile(sandbox.state("log")), "IPv4: connection up") == 1;
      },
      15);
  ASSERT_TRUE(e2e::isRunning(monitor.pid)) << monitor.out();
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 10), 0);
  ASSERT_TRUE(recorded) << monitor.out();

  const std::string tot = e2e::readFile(sandbox.state("tot"));
  rel::Counters counters;
  ASSERT_TRUE(rel::parseCounters(tot, &counters)) << "counters torn: [" << tot << "]";
  // Either the drop was counted, or the counters were kept and the failure
  // was said.
  if (counters.drops == 3) {
    EXPECT_EQ(tot, "3\n30\n");
    EXPECT_NE(monitor.out().find("Could not overwrite " + sandbox.state("tot")),
              std::string::npos)
        << monitor.out();
  } else {
    EXPECT_EQ(counters.drops, 4);
  }
  std::printf("unwritable state directory: monitor ran through 1 outage, counters \"%ld %ld\"\n",
              counters.drops, counters.seconds);
}

// ---------------------------------------------------------------------------
// File names at the 1023-byte limit.

class LongLogName : public testing::TestWithParam<size_t> {};

TEST_P(LongLogName, TurnsOrRefusesWithoutMangledNames) {
  const size_t length = GetParam();
  e2e::Sandbox sandbox;
  const std::string log = rel::pathOfLength(sandbox.work(), length);
  ASSERT_EQ(log.size(), length);
  e2e::writeFile(log, "old\n");
  const e2e::RunResult result = sandbox.run({"-logfile", log, "-turn"});
  ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;
  const std::string name = log.substr(log.rfind('/') + 1);
  const std::string dir = log.substr(0, log.rfind('/'));
  for (const auto& entry : e2e::listDirectory(dir))
    EXPECT_TRUE(entry == name || entry == name + ".0") << "unexpected file " << entry;
  // A turned name and its terminating NUL fit into 1024 bytes up to here.
  if (length + 3 <= 1024) {
    EXPECT_EQ(result.status, 0) << result.out;
  }
  if (result.status == 0) {
    EXPECT_EQ(e2e::readFile(log + ".0"), "old\n");
    EXPECT_NE(e2e::readFile(log).find("KELVO logfile turned at: "), std::string::npos);
  } else {
    EXPECT_EQ(e2e::readFile(log), "old\n");
    EXPECT_NE(result.out + result.err, "");
  }
  std::printf("log name of %zu bytes: -turn exit %d, %s\n", length, result.status,
              result.status == 0 ? "turned to .0" : "refused, log untouched");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongLogName, testing::Values(1021, 1022, 1023));

TEST(LongFileNames, MonitorAndViewersUseNamesOf1023Bytes) {
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 1);
  const std::string log = rel::pathOfLength(sandbox.work(), 1023, 'l');
  const std::string html = rel::pathOfLength(sandbox.work(), 1023, 'h');
  const std::string errors = rel::pathOfLength(sandbox.work(), 1023, 'e');
  const std::string config = sandbox.writeConfig(rel::fastConfig(
      "1", "0.21", "ip=127.0.0.1\nlogFile=" + log + "\nhtmlFile=" + html + "\nerrfile=" + errors +
                     "\n"));
  const e2e::Process monitor = sandbox.start({"-config", config});
  const bool recorded = e2e::waitFor(
      [&] { return rel::countLines(e2e::readFile(log), "IPv4: connection up") == 1; }, 15);
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 10), 0);
  ASSERT_TRUE(recorded) << monitor.out().substr(0, 3000);
  const std::string logText = e2e::readFile(log);
  EXPECT_EQ(rel::countLines(logText, "IPv4: Connection down: "), 1u);
  EXPECT_EQ(rel::countLines(logText, "IPv4: connection up: "), 1u);
  EXPECT_EQ(rel::countLines(e2e::readFile(errors), "[IPv4] "), 1u);
  EXPECT_NE(e2e::readFile(html).find("<br>IPv4: connection up: "), std::string::npos);

  const e2e::RunResult shown = sandbox.run({"-logfile", log, "-log", "-m"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, logText);
  const e2e::RunResult failed = sandbox.run({"-errfile", errors, "-err"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.out, e2e::readFile(errors));
  std::printf("log, HTML and failed-probe names of 1023 bytes: 1 outage recorded in each, "
              "shown whole by -log and -err\n");
}

// ---------------------------------------------------------------------------
// History lines no monitor can have written, each put into a history of two
// outages: the line is skipped and counted, everything else reads as
// without it, and no command runs longer than a second.

std::string historyLine(long long when, const std::string& rest) {
  return std::to_string(when) + "\t" + rest + "\n";
}

TEST(HostileHistory, EachLineIsSkippedAndCountedAndEveryCommandEndsWithinASecond) {
  const long long t0 = 1774652400;  // 2026-03-28 00:00 UTC
  const std::vector<std::string> head = {
      historyLine(t0, "start\t4,6\t192.0.2.1,2001:db8::1\tmono=0"),
      historyLine(t0 + 100, "down\t4\t192.0.2.1\tyes\tmono=100")};
  const std::vector<std::string> tail = {
      historyLine(t0 + 160, "up\t4\t60\t192.0.2.1\tdrops=1\ttotal=60\trundrops=1\tmono=160"),
      historyLine(t0 + 600, "alive\tmono=600"),
      historyLine(t0 + 700, "down\t6\t2001:db8::1\tno\tmono=700"),
      historyLine(t0 + 730, "up\t6\t30\t2001:db8::1\tdrops=1\ttotal=30\trundrops=1\tmono=730"),
      historyLine(t0 + 1000, "stop\tTERM\tmono=1000")};
  const struct {
    const char* what;
    std::string line;  // put between the IPv4 down and up lines
  } cases[] = {
      {"dated 2100", historyLine(4102444800LL, "alive")},
      {"a day after the next line", historyLine(t0 + 160 + 86401, "alive")},
      {"a mono far in the future", historyLine(t0 + 150, "alive\tmono=999999999999999999")},
      {"a sleep without end", historyLine(t0 + 150, "sleep\t999999999999999999\tmono=150")},
      {"an outage longer than its run",
       historyLine(t0 + 150, "up\t4\t999999999999999999\t192.0.2.1\tmono=150")},
      {"seconds beyond any number", historyLine(t0 + 150, "up\t4\t99999999999999999999\tx")},
      {"a time beyond any number", "99999999999999999999\talive\n"},
      {"a negative mono", historyLine(t0 + 150, "alive\tmono=-5")},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"-report"}, {"-report", "-by", "day"}, {"-report", "-html", "page.html"},
      {"-export", "csv"}, {"-export", "json"}};

  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-h"}).status, 0);  // creates the state directory
  const auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
  };
  // What each command says of the history without the hostile line.
  e2e::writeFile(sandbox.state("history"), join(head) + join(tail));
  std::vector<e2e::RunResult> clean;
  for (const auto& args : commands) clean.push_back(sandbox.run(args));
  ASSERT_TRUE(e2e::contains(clean[0].out, "\noutages ")) << clean[0].out;
  const std::string note = "1 line skipped in " + sandbox.state("history");

  double slowest = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = c.line;
    e2e::writeFile(sandbox.state("history"), join(head) + line + join(tail));
    for (size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i][0] + (commands[i].size() > 1 ? " " + commands[i][1] : ""));
      e2e::RunOptions options;
      options.args = commands[i];
      options.timeout = 5;
      const auto began = std::chrono::steady_clock::now();
      const e2e::RunResult run = sandbox.run(options);
      const double took = e2e::secondsSince(began);
      slowest = std::max(slowest, took);
      EXPECT_LT(took, 1.0);
      ASSERT_EQ(run.status, 0) << run.err;
      if (commands[i][0] == "-export") {
        EXPECT_EQ(run.out, clean[i].out);
        EXPECT_EQ(run.err, "kelvo: " + note + " (cut, unknown or out of order)\n");
      } else if (commands[i].size() == 1 || commands[i][1] == "-by") {
        EXPECT_EQ(run.out, clean[i].out + "\n" + note + " (cut, unknown or out of order)\n");
      } else {
        EXPECT_TRUE(e2e::contains(e2e::readFile(sandbox.work() + "/page.html"), note));
      }
    }
  }
  std::printf("%zu hostile history lines, %zu commands each: every line skipped and counted, "
              "the rest read as without it, slowest command %.3f s\n",
              sizeof cases / sizeof cases[0], commands.size(), slowest);
}

}  // namespace
