// -quit: the instance it stops and when it says so, and what it does with
// a pid file whose id names no instance: a process that has ended, a
// zombie, another user's process or another program under a reused id,
// or no id at all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using e2e::endsWith;

const char kStale[] = "Removing possibly stale PID-file..\n";
const char kTerminated[] = "Process terminated successfully...\n";

std::string number(long value) { return std::to_string(value); }

// A live process that is not kelvo; the caller ends it.
pid_t startSleep() {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  e2e::waitFor([&] { return e2e::readFile("/proc/" + number(pid) + "/comm") == "sleep\n"; });
  return pid;
}

void stopSleep(pid_t pid) {
  e2e::signalOwn(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A process of this test (not kelvo) that it ends and reaps itself.
struct OwnChild {
  pid_t pid = -1;
  OwnChild() = default;
  OwnChild(const OwnChild&) = delete;
  OwnChild& operator=(const OwnChild&) = delete;
  ~OwnChild() { kill(); }
  // The wait status after a SIGKILL, which a process already ended ignores.
  int kill() {
    int status = -1;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
    return status;
  }
};

// The id in decimal, written without the allocator: the caller is a fork of
// this test.
size_t decimal(pid_t pid, char* text) {
  char reversed[24];
  size_t length = 0;
  for (long left = pid; left > 0; left /= 10) reversed[length++] = static_cast<char>('0' + left % 10);
  for (size_t i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length] = '\n';
  return length + 1;
}

// Plays an instance that will not stop: it holds the pid file's lock,
// names itself there, and ignores SIGTERM.
void startLockHolder(const std::string& pidFile, OwnChild* child) {
  mkdir(pidFile.substr(0, pidFile.rfind('/')).c_str(), 0700);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  child->pid = fork();
  ASSERT_GE(child->pid, 0);
  if (child->pid == 0) {
    signal(SIGTERM, SIG_IGN);
    const int fd = open(pidFile.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char text[24];
    if (write(fd, text, decimal(getpid(), text)) <= 0 || write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  const bool up = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  ASSERT_TRUE(up) << "the lock holder did not get the lock";
}

// Makes the runs of this test start the binary under another name.
class BinaryName {
 public:
  BinaryName(const e2e::Sandbox& sandbox, const std::string& name)
      : saved_(e2e::kelvoBinary()) {
    if (name == "kelvo") return;
    char real[PATH_MAX];
    const std::string dir = sandbox.root() + "/alias";
    mkdir(dir.c_str(), 0755);
    const std::string link = dir + "/" + name;
    if (realpath(saved_.c_str(), real) && symlink(real, link.c_str()) == 0)
      setenv("KELVO_BINARY", link.c_str(), 1);
  }
  ~BinaryName() { setenv("KELVO_BINARY", saved_.c_str(), 1); }
  BinaryName(const BinaryName&) = delete;
  BinaryName& operator=(const BinaryName&) = delete;

 private:
  std::string saved_;
};

// ---------------------------------------------------------------------------
// Without an instance.

TEST(Quit, WithoutAnInstanceSaysSoUnlessSilent) {
  e2e::Sandbox sandbox;
  const e2e::RunResult loud = sandbox.run({"-quit"});
  EXPECT_EQ(loud.status, 1);
  EXPECT_EQ(loud.out, "");
  EXPECT_EQ(loud.err, e2e::kNoInstance);
  const e2e::RunResult silent = sandbox.run({"-s", "-quit"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

// ---------------------------------------------------------------------------
// The instance the pid file names, stopped.

// The pid file gets an older line in front; the last line names the
// instance.
TEST(Quit, StopsTheInstanceOnTheLastLineOfThePidFile) {
  const struct {
    std::vector<std::string> args;
    bool silent;
  } cases[] = {{{"-quit"}, false}, {{"-quit", "-s"}, true}};
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    const e2e::Process instance =
        e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    e2e::writeFile(sandbox.state("kelvo.pid"),
                   number(e2e::vanishedPid()) + "\n" + number(instance.pid) + "\n");

    const e2e::RunResult quit = sandbox.run(c.args);
    EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
    EXPECT_EQ(
        quit.out,
        c.silent ? "" : e2e::sending(instance.pid, SIGTERM) + kTerminated);
    EXPECT_EQ(quit.err, "");
    EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
    EXPECT_TRUE(
        endsWith(instance.out(), "Caught SIGTERM (signal " + number(SIGTERM) + "), aborting...\n"));
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  }
}

// -quit reports success once the instance has ended, not when the signal
// went out: here the instance is in a probe that takes two seconds, after
// which it stops. The holder of the pid file's lock is the instance,
// whatever name it was started under.
class QuitStops : public ::testing::TestWithParam<const char*> {};

TEST_P(QuitStops, ReportsSuccessOnlyOnceTheInstanceHasEnded) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  e2e::writeFile(sandbox.bin() + "/ping",
                 "#!/bin/sh\necho \"ping $*\" >> '" + sandbox.root() +
                     "/fake/calls'\nsleep 2\necho reply\n",
                 0755);
  e2e::Process instance;
  {
    const BinaryName name(sandbox, GetParam());
    instance = e2e::startForegroundInstance(sandbox, config);
  }
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  ASSERT_EQ(e2e::readFile("/proc/" + number(instance.pid) + "/comm"),
            std::string(GetParam()) + "\n");

  const e2e::RunResult quit = sandbox.run({"-quit"});
  const bool running = e2e::isRunning(instance.pid);
  EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
  EXPECT_EQ(quit.out, e2e::sending(instance.pid, SIGTERM) + kTerminated);
  EXPECT_FALSE(running) << "-quit said the instance had ended while it still ran";
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  EXPECT_TRUE(endsWith(instance.out(), e2e::caught("SIGTERM", SIGTERM))) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

INSTANTIATE_TEST_SUITE_P(OneInstance, QuitStops, ::testing::Values("kelvo", "watcher"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A lock holder that ignores SIGTERM is given ten seconds, then -quit says
// it did not stop and fails.
TEST(Quit, GivesUpOnAnInstanceThatDoesNotStop) {
  e2e::Sandbox sandbox;
  OwnChild holder;
  startLockHolder(sandbox.state("kelvo.pid"), &holder);
  if (HasFatalFailure()) return;

  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult quit = sandbox.run({"-quit"});
  const double took = e2e::secondsSince(start);
  EXPECT_EQ(quit.status, 1) << quit.out << quit.err;
  EXPECT_EQ(quit.out, e2e::sending(holder.pid, SIGTERM));
  EXPECT_EQ(quit.err, "kelvo: process " + number(holder.pid) + " did not stop within 10 seconds\n");
  EXPECT_GE(took, 9.5);
  EXPECT_LE(took, 12.0);
  EXPECT_TRUE(e2e::isRunning(holder.pid));
  EXPECT_EQ(e2e::pidInFile(sandbox), holder.pid) << "the file of a live lock holder went";
}

// ---------------------------------------------------------------------------
// A pid file whose id names no instance is removed, and whatever process
// has that id is left alone.

// A pid file left behind blocks every start until a quit request removes it.
TEST(Quit, RemovesAStalePidFile) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const pid_t gone = e2e::vanishedPid();
  mkdir(sandbox.stateDir().c_str(), 0700);
  for (const bool silent : {false, true}) {
    e2e::writeFile(sandbox.state("kelvo.pid"), number(gone) + "\n");
    const e2e::RunResult refused = sandbox.run({"-config", config, "-nd"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, e2e::kRefusal);

    const e2e::RunResult quit = sandbox.run(silent ? std::vector<std::string>{"-s", "-quit"}
                                                   : std::vector<std::string>{"-quit"});
    EXPECT_EQ(quit.status, silent ? 0 : 1);
    EXPECT_EQ(quit.out, silent ? "" : e2e::sending(gone, SIGTERM));
    EXPECT_EQ(quit.err, "");
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  }
}

// Without a lock, the id in the pid file is a leftover unless it names a
// live process of this program: a zombie is not one, nor, for root, a
// process of another user that has the same name. Either is left alone.
struct StaleCase {
  const char* name;
  bool needsRoot;
  void (*start)(const e2e::Sandbox&, OwnChild*);
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

void startZombie(const e2e::Sandbox&, OwnChild* child) {
  child->pid = fork();
  if (child->pid == 0) {
    prctl(PR_SET_NAME, "kelvo", 0, 0, 0);
    _exit(0);
  }
  ASSERT_GT(child->pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::processState(child->pid) == 'Z'; }));
}

// Another user's program that goes by kelvo: a copy of sleep under that
// name, started as nobody.
void startOtherUsersKelvo(const e2e::Sandbox& sandbox, OwnChild* child) {
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string dir = sandbox.root() + "/other";
  mkdir(dir.c_str(), 0755);
  const std::string program = dir + "/kelvo";
  e2e::writeFile(program, e2e::readFile("/bin/sleep"), 0755);
  child->pid = fork();
  if (child->pid == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0)
      execl(program.c_str(), "kelvo", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child->pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::readFile("/proc/" + number(child->pid) + "/comm") == "kelvo\n" &&
           e2e::ownerOf(child->pid) == uid;
  }));
}

// The same without an exec: a process that changed its user stays
// undumpable, and the files in its /proc entry then belong to root; its
// user must still be seen.
void startOtherUsersUndumpableKelvo(const e2e::Sandbox&, OwnChild* child) {
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  child->pid = fork();
  if (child->pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
    prctl(PR_SET_NAME, "kelvo", 0, 0, 0);
    for (;;) pause();
  }
  ASSERT_GT(child->pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::readFile("/proc/" + number(child->pid) + "/comm") == "kelvo\n" &&
           e2e::readFile("/proc/" + number(child->pid) + "/status").find("Uid:\t" + number(uid)) !=
               std::string::npos;
  }));
}

class StalePidFile : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StalePidFile, IsRemovedAndItsProcessLeftAlone) {
  const StaleCase& c = GetParam();
  if (c.needsRoot) KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  OwnChild child;
  c.start(sandbox, &child);
  if (HasFatalFailure()) return;
  // Each case's process ends up waiting (or a zombie); one still on its
  // way there would change its state by itself and look signalled.
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::processState(child.pid) != 'R'; }));
  const char state = e2e::processState(child.pid);
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), number(child.pid) + "\n");

  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 1) << quit.out << quit.err;
  EXPECT_EQ(quit.out, e2e::sending(child.pid, SIGTERM) + kStale);
  EXPECT_EQ(quit.err, "");
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(e2e::processState(child.pid), state);
  const int status = child.kill();
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the process was signalled";
}

INSTANTIATE_TEST_SUITE_P(
    OneInstance, StalePidFile,
    ::testing::Values(StaleCase{"Zombie", false, startZombie},
                      StaleCase{"OtherUsersProcess", true, startOtherUsersKelvo},
                      StaleCase{"OtherUsersUndumpableProcess", true,
                                startOtherUsersUndumpableKelvo}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// An id that has since been given to another program is left alone.
TEST(Quit, NeverSignalsAProcessThatIsNotKelvo) {
  e2e::Sandbox sandbox;
  const pid_t sleeper = startSleep();
  mkdir(sandbox.stateDir().c_str(), 0700);
  for (const char* command : {"-quit", "-detach"}) {
    e2e::writeFile(sandbox.state("kelvo.pid"), number(sleeper) + "\n");
    const e2e::RunResult result = sandbox.run({command});
    const int signal = std::string(command) == "-quit" ? SIGTERM : SIGUSR1;
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, e2e::sending(sleeper, signal) + kStale);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid"))) << command;
    usleep(100000);
    EXPECT_TRUE(e2e::isRunning(sleeper)) << command;
  }
  stopSleep(sleeper);
}

TEST(Quit, RefusesAPidFileWithoutAProcessId) {
  const struct {
    const char* text;
    std::vector<std::string> args;
    int status;
  } cases[] = {{"", {"-quit"}, 1},
               {"0\n", {"-s", "-quit"}, 0},
               {"-1\n", {"-detach"}, 1},
               {"abc\n", {"-quit"}, 1}};
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0700);
  for (const auto& c : cases) {
    e2e::writeFile(sandbox.state("kelvo.pid"), c.text);
    const e2e::RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status) << '"' << c.text << '"';
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kelvo: " + sandbox.state("kelvo.pid") + " does not hold a valid process id\n");
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  }
}

// Another user's instance cannot be signalled; the request says why, and
// leaves the file, whose lock shows that the instance lives.
TEST(Quit, ReportsASignalThatIsNotPermitted) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  chmod(sandbox.stateDir().c_str(), 0777);

  e2e::RunOptions options;
  options.args = {"-quit"};
  options.asNobody = true;
  const e2e::RunResult quit = sandbox.run(options);
  EXPECT_EQ(quit.status, 1);
  EXPECT_TRUE(endsWith(quit.out, e2e::sending(instance.pid, SIGTERM))) << quit.out;
  EXPECT_EQ(quit.err, "kill: " + std::string(strerror(EPERM)) + "\n");
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(instance.pid) + "\n");
  EXPECT_TRUE(e2e::isRunning(instance.pid));
  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
}

}  // namespace
