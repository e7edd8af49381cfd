// One instance per state directory: the locked pid file that decides
// between two starts, -quit telling the instance from what only looks like
// it, and the stop signals, also while a start is still under way.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "instance_helpers.h"
#include "syslog_capture.h"

namespace {

using e2e::endsWith;

const char kRefusal[] =
    "Refusing to start, since there appears to be another KELVO process running.\n"
    "Issue `kelvo -quit` and try again\n";
const char kStale[] = "Removing possibly stale PID-file..\n";
const char kTerminated[] = "Process terminated successfully...\n";
const char kPipeText[] =
    "This signal is caught when a program tries to write to something\n"
    "that isn't there. Do you have a shell?\n";
const char kPidFileMessage[] =
    "Could not write pid file. Make sure you have permissions to write to ~/.kelvo";
const char kPidFileError[] = "Can not write pid-file. Terminating...\n";

std::string number(long value) { return std::to_string(value); }

std::string caught(const std::string& name, int signal) {
  return "Caught " + name + " (signal " + number(signal) + "), aborting...\n";
}

std::string sendingTerm(pid_t pid) {
  return "Sending process " + number(pid) + " the SIGTERM (signal " + number(SIGTERM) + ")...\n";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What another process learns from the pid file's lock, the way a second
// start or -quit asks.
enum class Lock { held, free, noFile };

Lock lockOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Lock::noFile;
  const bool taken = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return taken ? Lock::held : Lock::free;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits for an own child with a fine step, so that a stop latency is not
// hidden behind the poll interval of e2e::waitExit; -1 on timeout.
int waitExitPrecisely(pid_t pid, double seconds, double* took = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || secondsSince(start) > seconds) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (took) *took = secondsSince(start);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Holds the children of runs at the door until all have come, so that two
// starts begin at the same moment rather than one fork apart. Each child
// reports at the door after the harness has set up its mount namespace:
// two of those set up at once get in each other's way.
class Gate {
 public:
  Gate() {
    if (pipe2(door_, O_CLOEXEC) != 0) door_[0] = door_[1] = -1;
    if (pipe2(arrived_, O_CLOEXEC) != 0) arrived_[0] = arrived_[1] = -1;
  }
  ~Gate() {
    open();
    for (int fd : {door_[0], arrived_[0], arrived_[1]})
      if (fd >= 0) close(fd);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::function<void()> waiter() const {
    const int door = door_[0];
    const int doorKey = door_[1];
    const int arrived = arrived_[1];
    return [door, doorKey, arrived] {
      close(doorKey);
      if (write(arrived, "x", 1) != 1) _exit(125);
      char byte;
      while (read(door, &byte, 1) < 0 && errno == EINTR) {
      }
    };
  }
  // Whether one more child has come to the door within a few seconds.
  bool awaitArrival() const {
    struct pollfd readable = {arrived_[0], POLLIN, 0};
    char byte;
    return poll(&readable, 1, 5000) == 1 && read(arrived_[0], &byte, 1) == 1;
  }
  void open() {
    if (door_[1] >= 0) close(door_[1]);
    door_[1] = -1;
  }

 private:
  int door_[2];
  int arrived_[2];
};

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

char stateOf(pid_t pid) {
  const std::string stat = e2e::readFile("/proc/" + number(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

uid_t ownerOf(pid_t pid) {
  struct stat st;
  return stat(("/proc/" + number(pid)).c_str(), &st) == 0 ? st.st_uid : 0;
}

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

// Environment that preloads the start-up stand-ins (tests/e2e/shim).
// AddressSanitizer wants to be the first library loaded and would refuse
// the preloaded one.
std::map<std::string, std::optional<std::string>> shimEnvironment() {
  return {{"LD_PRELOAD", std::string(KELVO_START_UP_SHIM)},
          {"ASAN_OPTIONS", std::string("verify_asan_link_order=0")}};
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

// Whether the id names a kelvo of this sandbox: the binary under test,
// started with the sandbox's home.
bool isKelvoOf(const e2e::Sandbox& sandbox, pid_t pid) {
  if (pid <= 0) return false;
  char exe[PATH_MAX];
  char real[PATH_MAX];
  const ssize_t length =
      readlink(("/proc/" + number(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (length <= 0 || !realpath(e2e::kelvoBinary().c_str(), real)) return false;
  const std::string environ = e2e::readFile("/proc/" + number(pid) + "/environ");
  return std::string(exe, static_cast<size_t>(length)) == real &&
         environ.find(std::string("HOME=") + sandbox.home() + '\0') != std::string::npos;
}

// ---------------------------------------------------------------------------

// Two starts at the same moment, one in the foreground and one that goes
// into the background: whichever claims the pid file first runs, the other
// is refused, and the refusal leaves the winner's file as it was.
TEST(OneInstance, TwoStartsAtTheSameMomentGiveExactlyOne) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const std::string pidFile = sandbox.state("kelvo.pid");
  const int rounds = 100;
  int single = 0;
  int foregroundWins = 0;
  std::string firstFailure;
  int round = 0;
  // A broken claim fails every round; a few are enough to show it.
  for (; round < rounds && round - single < 3; ++round) {
    Gate gate;
    e2e::RunOptions foreground;
    foreground.args = {"-config", config, "-nd"};
    foreground.inChild = gate.waiter();
    e2e::RunOptions background = foreground;
    background.args = {"-config", config};
    const e2e::Process front = sandbox.start(foreground);
    const bool frontArrived = gate.awaitArrival();
    const e2e::Process back = sandbox.start(background);
    ASSERT_TRUE(frontArrived && gate.awaitArrival()) << front.err() << back.err();
    gate.open();

    std::set<pid_t> seen;
    const auto lookAtPidFile = [&] {
      const pid_t pid = e2e::pidInFile(sandbox);
      if (pid > 0) seen.insert(pid);
      return pid;
    };
    std::ostringstream why;
    const int backStatus = e2e::waitExit(back.pid, 10);
    pid_t winner = -1;
    if (backStatus == 0) {
      const int frontStatus = e2e::waitExit(front.pid, 3);
      if (frontStatus != 1 || front.out() != kRefusal)
        why << "the background start ran, the foreground one ended with " << frontStatus
            << " saying [" << front.out() << front.err() << "]";
      e2e::waitFor([&] { return lookAtPidFile() > 0; }, 5);
      winner = lookAtPidFile();
      if (winner == back.pid || winner == front.pid || !e2e::isRunning(winner))
        why << "; the pid file names " << winner;
    } else {
      if (backStatus != 1 || back.out() != kRefusal)
        why << "the background start ended with " << backStatus << " saying [" << back.out() << back.err()
            << "]";
      e2e::waitFor([&] { return lookAtPidFile() == front.pid; }, 5);
      winner = lookAtPidFile();
      if (winner != front.pid || !e2e::isRunning(front.pid))
        why << "; the foreground start is not the instance (pid file: " << winner << ")";
      ++foregroundWins;
    }
    if (lockOf(pidFile) != Lock::held) why << "; the pid file is not locked after the refusal";

    const e2e::RunResult quit = sandbox.run({"-quit"});
    if (quit.status != 0) why << "; -quit: " << quit.status << " " << quit.out << quit.err;
    if (backStatus != 0 && e2e::waitExit(front.pid, 5) != 0)
      why << "; the foreground instance did not end with 0";
    if (e2e::fileExists(pidFile)) why << "; the pid file stays after -quit";

    if (why.str().empty()) {
      ++single;
      continue;
    }
    if (firstFailure.empty()) firstFailure = "round " + number(round) + ": " + why.str();
    // Whatever still runs of this round must not carry into the next.
    lookAtPidFile();
    if (front.pid > 0) {
      kill(-front.pid, SIGKILL);
      e2e::waitExit(front.pid, 5);
    }
    for (pid_t pid : seen)
      if (isKelvoOf(sandbox, pid)) kill(pid, SIGKILL);
    std::remove(pidFile.c_str());
  }
  std::printf("double starts: %d of %d gave exactly one instance (%d won in the foreground)\n",
              single, round, foregroundWins);
  EXPECT_EQ(single, rounds) << firstFailure;
}

// The pid file names the instance and stays locked for its whole life, in
// the foreground, in the background, and across a detach, which rewrites
// the same file in place.
TEST(PidFile, NamesTheInstanceAndStaysLockedAcrossTheMoveIntoTheBackground) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const std::string pidFile = sandbox.state("kelvo.pid");
  const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  EXPECT_EQ(e2e::readFile(pidFile), number(instance.pid) + "\n");
  EXPECT_EQ(lockOf(pidFile), Lock::held);
  const ino_t inode = inodeOf(pidFile);

  const e2e::RunResult detach = sandbox.run({"-detach"});
  EXPECT_EQ(detach.status, 0) << detach.out << detach.err;
  EXPECT_EQ(e2e::waitExit(instance.pid), 0) << instance.out();
  pid_t detached = 0;
  ASSERT_TRUE(e2e::waitFor([&] {
    detached = e2e::pidInFile(sandbox);
    return detached > 0 && detached != instance.pid;
  })) << e2e::readFile(pidFile);
  EXPECT_EQ(e2e::readFile(pidFile), number(detached) + "\n");
  EXPECT_EQ(inodeOf(pidFile), inode) << "the detach replaced the pid file";
  EXPECT_EQ(lockOf(pidFile), Lock::held);
  EXPECT_TRUE(e2e::isRunning(detached));
  const e2e::RunResult quitDetached = sandbox.run({"-quit"});
  EXPECT_EQ(quitDetached.status, 0) << quitDetached.out << quitDetached.err;
  EXPECT_FALSE(e2e::fileExists(pidFile));

  const e2e::RunResult start = sandbox.run({"-config", config});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  pid_t background = 0;
  ASSERT_TRUE(e2e::waitFor([&] { return (background = e2e::pidInFile(sandbox)) > 0; }));
  EXPECT_TRUE(e2e::isRunning(background));
  EXPECT_EQ(e2e::readFile(pidFile), number(background) + "\n");
  EXPECT_EQ(lockOf(pidFile), Lock::held);
  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
  EXPECT_FALSE(e2e::fileExists(pidFile));
}

// A start holds its pid file, empty and locked, from the refusal check on;
// a stop signal during the target check ends the start at once with the
// signal's status, also when the check itself ends in a refusal, and
// neither a stop nor a refusal leaves the file behind.
struct StartCase {
  const char* name;
  const char* resolverSeconds;  // how long the target check takes
  bool forkFails;               // the check then runs in kelvo itself
  int signal;                   // sent once the check has begun; 0: none
  int status;
  std::string tail;    // the end of standard output
  double maxSeconds;   // from the signal, or the begin of the check, to the end
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUp, HoldsTheEmptyPidFileAndEndsWithoutIt) {
  const StartCase& c = GetParam();
  e2e::Sandbox sandbox;
  const std::string pidFile = sandbox.state("kelvo.pid");
  const std::string mark = sandbox.root() + "/resolving";
  e2e::RunOptions options;
  options.args = {"-config", e2e::writeQuickConfig(sandbox), "-nd"};
  options.env = shimEnvironment();
  options.env["KELVO_TEST_SLOW_RESOLVER"] = std::string(c.resolverSeconds);
  options.env["KELVO_TEST_RESOLVER_MARK"] = mark;
  if (c.forkFails) options.env["KELVO_TEST_FORK_FAILS"] = std::string("1");
  const e2e::Process start = sandbox.start(options);
  ASSERT_GT(start.pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::fileExists(mark); }))
      << "the target check did not go through the resolver stand-in\n"
      << start.out() << start.err();
  const auto begun = std::chrono::steady_clock::now();

  EXPECT_TRUE(e2e::fileExists(pidFile)) << "no pid file during the start";
  EXPECT_EQ(e2e::readFile(pidFile), "");
  EXPECT_EQ(lockOf(pidFile), Lock::held);

  const auto sent = std::chrono::steady_clock::now();
  if (c.signal != 0) kill(start.pid, c.signal);
  EXPECT_EQ(waitExitPrecisely(start.pid, c.maxSeconds + 5), c.status)
      << start.out() << start.err();
  EXPECT_LT(secondsSince(c.signal != 0 ? sent : begun), c.maxSeconds);
  EXPECT_TRUE(endsWith(start.out(), c.tail)) << start.out();
  EXPECT_FALSE(e2e::fileExists(pidFile));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OneInstance, StartUp,
    ::testing::Values(
        StartCase{"StopInTheTargetCheck", "30", false, SIGINT, 0, caught("INTERRUPT", SIGINT),
                  1.0},
        StartCase{"StopBeforeARefusal", "1", true, SIGINT, 0, caught("INTERRUPT", SIGINT), 3.0},
        StartCase{"PipeBeforeARefusal", "1", true, SIGPIPE, 1, caught("SIGPIPE", SIGPIPE) + kPipeText,
                  3.0},
        StartCase{"Refusal", "0.3", false, 0, 1, "Could not find IPv4 host 127.0.0.1\n", 3.0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// -quit reports success once the instance has ended, not when the signal
// went out: here the instance is in a probe that takes two seconds, after
// which it stops. The holder of the pid file's lock is the instance,
// whatever name it was started under.
class QuitStops : public ::testing::TestWithParam<const char*> {};

TEST_P(QuitStops, ReportsSuccessOnlyOnceTheInstanceHasEnded) {
  KELVO_REQUIRE_LOW_PINT();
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
  EXPECT_EQ(quit.out, sendingTerm(instance.pid) + kTerminated);
  EXPECT_FALSE(running) << "-quit said the instance had ended while it still ran";
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  EXPECT_TRUE(endsWith(instance.out(), caught("SIGTERM", SIGTERM))) << instance.out();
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
  const double took = secondsSince(start);
  EXPECT_EQ(quit.status, 1) << quit.out << quit.err;
  EXPECT_EQ(quit.out, sendingTerm(holder.pid));
  EXPECT_EQ(quit.err, "kelvo: process " + number(holder.pid) + " did not stop within 10 seconds\n");
  EXPECT_GE(took, 9.5);
  EXPECT_LE(took, 12.0);
  EXPECT_TRUE(e2e::isRunning(holder.pid));
  EXPECT_EQ(e2e::pidInFile(sandbox), holder.pid) << "the file of a live lock holder went";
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
  ASSERT_TRUE(e2e::waitFor([&] { return stateOf(child->pid) == 'Z'; }));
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
           ownerOf(child->pid) == uid;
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
  const char state = stateOf(child.pid);
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), number(child.pid) + "\n");

  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 1) << quit.out << quit.err;
  EXPECT_EQ(quit.out, sendingTerm(child.pid) + kStale);
  EXPECT_EQ(quit.err, "");
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stateOf(child.pid), state);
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

// SIGHUP, SIGALRM and SIGUSR2 stop an instance as SIGTERM does; of two
// stop signals in a row, the first decides how it ends. The instance is in
// a long pause, so that both arrive before it acts on either.
struct SignalCase {
  const char* name;
  std::vector<int> signals;
  int status;
  std::string tail;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignals, EndTheInstanceAndLetANewOneStart) {
  KELVO_REQUIRE_LOW_PINT();
  const SignalCase& c = GetParam();
  e2e::Sandbox sandbox;
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=60\ndinterval=60\npint=0.2\n");
  const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  for (int signal : c.signals) kill(instance.pid, signal);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), c.status) << instance.out();
  EXPECT_TRUE(endsWith(instance.out(), c.tail)) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));

  const e2e::Process next = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(next.pid, 0) << next.out() << next.err();
  EXPECT_TRUE(e2e::stopInstance(sandbox, next.pid));
  EXPECT_EQ(e2e::waitExit(next.pid, 5), 0);
}

INSTANTIATE_TEST_SUITE_P(
    OneInstance, StopSignals,
    ::testing::Values(SignalCase{"Hup", {SIGHUP}, 0, caught("SIGHUP", SIGHUP)},
                      SignalCase{"Alrm", {SIGALRM}, 0, caught("SIGALRM", SIGALRM)},
                      SignalCase{"Usr2", {SIGUSR2}, 0, caught("SIGUSR2", SIGUSR2)},
                      SignalCase{"PipeThenTerm", {SIGPIPE, SIGTERM}, 1,
                                 caught("SIGPIPE", SIGPIPE) + kPipeText}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// How long an instance in its pause takes from SIGTERM to its end.
TEST(StopLatency, StaysBelowASecondInThePause) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=60\ndinterval=60\npint=0.2\n");
  const int tries = 100;
  double worst = 0;
  double total = 0;
  for (int i = 0; i < tries; ++i) {
    const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(instance.pid, SIGTERM);
    double took = 0;
    ASSERT_EQ(waitExitPrecisely(instance.pid, 5, &took), 0) << instance.out();
    worst = std::max(worst, took);
    total += took;
  }
  std::printf("stop latency (SIGTERM to exit, in the pause): max %.1f ms, mean %.1f ms over %d\n",
              worst * 1000, total / tries * 1000, tries);
  EXPECT_LT(worst, 1.0);
}

// A user id nobody has and no process runs as. The process limit counts
// every process of the user, so two tests that limit the same id at the
// same moment would take each other's room; this one keeps clear of the
// ids from 54400 up that the other tests of the limit take.
uid_t idleUid() {
  std::set<uid_t> busy;
  for (const std::string& name : e2e::listDirectory("/proc"))
    if (name.find_first_not_of("0123456789") == std::string::npos)
      busy.insert(ownerOf(static_cast<pid_t>(std::atol(name.c_str()))));
  uid_t uid = 54600;
  while (getpwuid(uid) || busy.count(uid)) ++uid;
  return uid;
}

// With room for one more process only, the second fork of a detach fails;
// the instance says so and carries on in the foreground with its pid file.
TEST(Detach, WhoseSecondForkFailsGoesOnInTheForeground) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  // Above the least pint an ordinary user may set.
  const std::string config =
      e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\ninterval=30\ndinterval=30\npint=0.5\n");
  chmod(sandbox.home().c_str(), 0777);
  chmod((sandbox.root() + "/fake").c_str(), 0777);
  const uid_t unused = idleUid();
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.inChild = [unused] {
    const struct rlimit two = {2, 2};
    if (setrlimit(RLIMIT_NPROC, &two) != 0 || setgid(unused) != 0 || setuid(unused) != 0)
      _exit(125);
  };
  const e2e::Process instance = sandbox.start(options);
  ASSERT_GT(instance.pid, 0);
  // Whether the probes themselves get a process does not matter here; the
  // first one has been tried when its request is announced.
  ASSERT_TRUE(e2e::waitFor([&] {
    return e2e::pidInFile(sandbox) == instance.pid &&
           instance.out().find("Sending ICMP request") != std::string::npos;
  })) << instance.out() << instance.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  kill(instance.pid, SIGUSR1);
  ASSERT_TRUE(e2e::waitFor(
      [&] { return instance.out().find("Could not go into the background.\n") != std::string::npos; },
      5))
      << instance.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(e2e::isRunning(instance.pid)) << instance.out();
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(instance.pid) + "\n");
  EXPECT_EQ(lockOf(sandbox.state("kelvo.pid")), Lock::held);

  kill(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0) << instance.out();
  EXPECT_TRUE(endsWith(instance.out(), caught("SIGTERM", SIGTERM))) << instance.out();
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

// A pid file that exists but cannot be read stops the start; the system
// log hears of it before the user does. Standard error is a full pipe, so
// the start blocks at its first word there: the system log message must
// already have come by then.
TEST(Shutdown, AnUnreadablePidFileIsLoggedBeforeItIsSaid) {
  KELVO_REQUIRE_ROOT();
  KELVO_REQUIRE_NAMESPACES();
  e2e::Sandbox sandbox;
  e2e::SyslogCapture capture(sandbox);
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), "", 0200);
  // With a status file to remove, nothing comes on standard error before
  // the pid file is looked at.
  e2e::writeFile(sandbox.state("stat"), "");
  for (const std::string& path : {sandbox.home(), sandbox.stateDir(), sandbox.state("kelvo.pid"),
                                  sandbox.state("stat")})
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  fcntl(err[1], F_SETPIPE_SZ, 4096);
  fcntl(err[1], F_SETFL, O_NONBLOCK);
  size_t filler = 0;
  while (write(err[1], "x", 1) == 1) ++filler;
  fcntl(err[1], F_SETFL, 0);

  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.asNobody = true;
  const std::function<void()> redirect = capture.redirectDevLog();
  const int errWrite = err[1];
  options.inChild = [redirect, errWrite] {
    redirect();
    dup2(errWrite, 2);
  };
  const e2e::Process start = sandbox.start(options);
  close(err[1]);

  const std::string expected = e2e::expectedSyslog(start.pid, kPidFileMessage);
  std::vector<std::string> logged;
  const bool sent = e2e::waitFor([&] {
    for (const std::string& datagram : capture.received()) logged.push_back(datagram);
    for (const std::string& datagram : logged)
      if (e2e::syslogEssentials(datagram) == expected) return true;
    return false;
  }, 5);
  EXPECT_TRUE(sent) << "no system log message while standard error was still to be written";
  EXPECT_TRUE(e2e::isRunning(start.pid));

  std::string text;
  for (;;) {
    struct pollfd readable = {err[0], POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(err[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(err[0]);
  EXPECT_EQ(e2e::waitExit(start.pid, 5), 1) << start.out();
  EXPECT_EQ(text.substr(std::min(filler, text.size())), kPidFileError);
  EXPECT_TRUE(endsWith(start.out(), caught("SIGTERM", SIGTERM))) << start.out();
}

// Mounts a small tmpfs over the sandbox's home in a mount namespace of this
// test process; the runs' own namespaces are copies of it and so share the
// file system.
struct SmallHome {
  std::string path;
  bool mounted = false;
  explicit SmallHome(const std::string& home) : path(home) {
    mounted = unshare(CLONE_NEWNS) == 0 &&
              mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallHome() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
  }
};

// On a full disk the pid file can be made but not filled: an instance
// nobody could find must not start, nor leave the empty file behind.
TEST(PidFile, ThatCannotBeFilledStopsTheStart) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  SmallHome home(sandbox.home());
  ASSERT_TRUE(home.mounted) << "cannot mount a tmpfs: " << std::strerror(errno);
  mkdir(sandbox.stateDir().c_str(), 0700);
  const int fd = open((sandbox.home() + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'x');
  for (size_t size = block.size(); size > 0; size /= 2)
    while (write(fd, block.data(), size) > 0) {
    }
  close(fd);

  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.timeout = 5;
  const e2e::RunResult start = sandbox.run(options);
  EXPECT_EQ(start.status, 1) << start.out << start.err;
  EXPECT_TRUE(endsWith(start.err, kPidFileError)) << start.err;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

}  // namespace
