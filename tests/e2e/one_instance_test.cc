// One instance per state directory: the locked pid file that decides
// between two starts, names the instance for its whole life, and is held
// empty while a start is still under way; neither a stop during the start
// nor a refusal, nor a pid file that cannot be filled, leaves it behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
#include <vector>

#include "harness.h"

namespace {

using e2e::endsWith;

std::string number(long value) { return std::to_string(value); }

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
    e2e::Gate gate;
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
      if (frontStatus != 1 || front.out() != e2e::kRefusal)
        why << "the background start ran, the foreground one ended with " << frontStatus
            << " saying [" << front.out() << front.err() << "]";
      e2e::waitFor([&] { return lookAtPidFile() > 0; }, 5);
      winner = lookAtPidFile();
      if (winner == back.pid || winner == front.pid || !e2e::isRunning(winner))
        why << "; the pid file names " << winner;
    } else {
      if (backStatus != 1 || back.out() != e2e::kRefusal)
        why << "the background start ended with " << backStatus << " saying [" << back.out() << back.err()
            << "]";
      e2e::waitFor([&] { return lookAtPidFile() == front.pid; }, 5);
      winner = lookAtPidFile();
      if (winner != front.pid || !e2e::isRunning(front.pid))
        why << "; the foreground start is not the instance (pid file: " << winner << ")";
      ++foregroundWins;
    }
    if (e2e::lockOf(pidFile) != e2e::Lock::held) why << "; the pid file is not locked after the refusal";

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
    if (front.pid > 0 && e2e::whyNotOwn(front.pid).empty() && e2e::signalOwn(front.pid, SIGKILL))
      e2e::waitExit(front.pid, 5);
    for (pid_t pid : seen)
      if (isKelvoOf(sandbox, pid)) e2e::signalOwn(pid, SIGKILL);
    std::remove(pidFile.c_str());
  }
  std::printf("double starts: %d of %d gave exactly one instance (%d won in the foreground)\n",
              single, round, foregroundWins);
  EXPECT_EQ(single, rounds) << firstFailure;
}

// -check asks the pid file's lock all the time a monitoring system polls
// it; a start beside such polls must never take the look for an instance.
// Six loops of -check run while starts follow each other, each start
// stopped once it is the instance.
TEST(OneInstance, StartsBesideCheckLoopsAreNeverRefused) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  ASSERT_EQ(sandbox.run({"-v"}).status, 0);
  const std::string enough = sandbox.root() + "/enough";
  std::vector<pid_t> loops;
  for (int i = 0; i < 6; ++i) {
    const pid_t loop = fork();
    ASSERT_GE(loop, 0);
    if (loop == 0) {
      // The checks run as fast as they can, outside the harness, whose
      // runs keep their output under numbers of the parent's.
      e2e::RunOptions options;
      const std::vector<std::string> env = sandbox.environment(options);
      std::vector<char*> envp;
      for (const std::string& variable : env) envp.push_back(const_cast<char*>(variable.c_str()));
      envp.push_back(nullptr);
      const std::string program = sandbox.program();
      const char* argv[] = {program.c_str(), "-check", nullptr};
      long checks = 0;
      while (!e2e::fileExists(enough)) {
        const pid_t check = fork();
        if (check == 0) {
          const int null = open("/dev/null", O_RDWR);
          dup2(null, 1);
          dup2(null, 2);
          if (chdir(sandbox.work().c_str()) == 0)
            execve(argv[0], const_cast<char* const*>(argv), envp.data());
          _exit(127);
        }
        if (check < 0 || waitpid(check, nullptr, 0) != check) break;
        ++checks;
      }
      e2e::writeFile(enough + "." + number(i), number(checks));
      _exit(0);
    }
    loops.push_back(loop);
  }
  // Beside them, two loops that only look at the lock as -check does, as
  // fast as they can, so that a look falls at each moment of a claim.
  for (int i = 0; i < 2; ++i) {
    const pid_t look = fork();
    ASSERT_GE(look, 0);
    if (look == 0) {
      const std::string pidFile = sandbox.state("kelvo.pid");
      for (long n = 0; (n & 1023) != 0 || !e2e::fileExists(enough); ++n) e2e::lockOf(pidFile);
      _exit(0);
    }
    loops.push_back(look);
  }
  const int starts = 300;
  int refused = 0;
  int round = 0;
  std::string firstRefusal;
  const auto begun = std::chrono::steady_clock::now();
  // A refused start used to leave a file that refused every later one;
  // a few refusals show the fault.
  for (; round < starts && refused < 3; ++round) {
    const e2e::Process start = sandbox.start({"-config", config, "-nd"});
    pid_t named = 0;
    const bool instance = e2e::waitFor([&] {
      named = e2e::pidInFile(sandbox);
      return named == start.pid || e2e::processState(start.pid) == 'Z';
    });
    if (!instance || named != start.pid) {
      ++refused;
      if (firstRefusal.empty())
        firstRefusal = "start " + number(round) + ": " + start.out() + start.err();
      std::remove(sandbox.state("kelvo.pid").c_str());
    }
    if (e2e::processState(start.pid) != 'Z') e2e::signalOwn(start.pid, SIGTERM);
    e2e::waitExit(start.pid, 10);
  }
  e2e::writeFile(enough, "");
  long checks = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    e2e::waitExit(loops[i], 30);
    checks += std::atol(e2e::readFile(enough + "." + number(static_cast<long>(i))).c_str());
  }
  std::printf("%d starts beside 6 loops of -check (%ld checks) and 2 loops looking at the lock: "
              "%d refused without an instance, %.1f s\n",
              round, checks, refused, e2e::secondsSince(begun));
  EXPECT_EQ(refused, 0) << firstRefusal;
}

// The pid file names the instance and stays locked for its whole life, in
// the foreground, in the background, and across a detach, which rewrites
// the same file in place.
TEST(PidFile, NamesTheInstanceAndStaysLockedAcrossTheMoveIntoTheBackground) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const std::string pidFile = sandbox.state("kelvo.pid");
  const e2e::Process instance = e2e::startForegroundInstance(sandbox, config);
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  EXPECT_EQ(e2e::readFile(pidFile), number(instance.pid) + "\n");
  EXPECT_EQ(e2e::lockOf(pidFile), e2e::Lock::held);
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
  EXPECT_EQ(e2e::lockOf(pidFile), e2e::Lock::held);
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
  EXPECT_EQ(e2e::lockOf(pidFile), e2e::Lock::held);
  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
  EXPECT_FALSE(e2e::fileExists(pidFile));
}

// A start holds its pid file, locked and naming it, from the refusal check
// on; a stop signal during the target check ends the start at once with
// the signal's status, also when the check itself ends in a refusal, and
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

TEST_P(StartUp, HoldsThePidFileNamingItAndEndsWithoutIt) {
  const StartCase& c = GetParam();
  e2e::Sandbox sandbox;
  const std::string pidFile = sandbox.state("kelvo.pid");
  const std::string mark = sandbox.root() + "/resolving";
  e2e::RunOptions options;
  options.args = {"-config", e2e::writeQuickConfig(sandbox), "-nd"};
  options.env = e2e::startUpShimEnvironment();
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
  EXPECT_EQ(e2e::readFile(pidFile), number(start.pid) + "\n");
  EXPECT_EQ(e2e::lockOf(pidFile), e2e::Lock::held);

  const auto sent = std::chrono::steady_clock::now();
  if (c.signal != 0) kill(start.pid, c.signal);
  EXPECT_EQ(e2e::waitExitPrecisely(start.pid, c.maxSeconds + 5), c.status)
      << start.out() << start.err();
  EXPECT_LT(e2e::secondsSince(c.signal != 0 ? sent : begun), c.maxSeconds);
  EXPECT_TRUE(endsWith(start.out(), c.tail)) << start.out();
  EXPECT_FALSE(e2e::fileExists(pidFile));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OneInstance, StartUp,
    ::testing::Values(
        StartCase{"StopInTheTargetCheck", "30", false, SIGINT, 0, e2e::caught("INTERRUPT", SIGINT),
                  1.0},
        StartCase{"StopBeforeARefusal", "1", true, SIGINT, 0, e2e::caught("INTERRUPT", SIGINT), 3.0},
        StartCase{"PipeBeforeARefusal", "1", true, SIGPIPE, 1, e2e::caught("SIGPIPE", SIGPIPE) + e2e::kPipeText,
                  3.0},
        StartCase{"Refusal", "0.3", false, 0, 1, "Could not find IPv4 host 127.0.0.1\n", 3.0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The commands that look for the instance find a start under way as the
// instance: -check and -status see it and leave its file, a second start
// is refused, and -quit stops it at once; none calls its file invalid.
TEST(OneInstance, AStartUnderWayIsFoundAndStoppedByQuit) {
  e2e::Sandbox sandbox;
  const std::string pidFile = sandbox.state("kelvo.pid");
  const std::string mark = sandbox.root() + "/resolving";
  const std::string config = e2e::writeQuickConfig(sandbox);
  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.env = e2e::startUpShimEnvironment();
  options.env["KELVO_TEST_SLOW_RESOLVER"] = std::string("30");
  options.env["KELVO_TEST_RESOLVER_MARK"] = mark;
  const e2e::Process start = sandbox.start(options);
  ASSERT_GT(start.pid, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::fileExists(mark); })) << start.out() << start.err();
  const std::string named = number(start.pid) + "\n";

  const e2e::RunResult check = sandbox.run({"-check"});
  EXPECT_NE(check.out, "KELVO UNKNOWN - no running instance\n");
  const e2e::RunResult status = sandbox.run({"-status"});
  EXPECT_EQ(status.out.rfind("KELVO is running with PID: " + named, 0), 0u) << status.out;
  const e2e::RunResult second = sandbox.run({"-config", config, "-nd"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, e2e::kRefusal);
  EXPECT_EQ(e2e::readFile(pidFile), named);

  const auto asked = std::chrono::steady_clock::now();
  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
  EXPECT_EQ(quit.out, e2e::sending(start.pid, SIGTERM) + "Process terminated successfully...\n");
  EXPECT_EQ(quit.err, "");
  EXPECT_LT(e2e::secondsSince(asked), 1.5);
  EXPECT_EQ(e2e::waitExit(start.pid, 5), 0);
  EXPECT_TRUE(endsWith(start.out(), e2e::caught("SIGTERM", SIGTERM))) << start.out();
  EXPECT_FALSE(e2e::fileExists(pidFile));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

// Makes a directory read-only in a mount namespace of this test process,
// which the runs' namespaces copy.
class ReadOnly {
 public:
  explicit ReadOnly(const std::string& path) : path_(path) {
    mounted_ = unshare(CLONE_NEWNS) == 0 &&
               mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnly() { umount2(path_.c_str(), MNT_DETACH); }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Where no pid file can be made or filled, a start could be neither found
// nor stopped, in the foreground or the background: it is refused with the
// file and the reason, and leaves the state directory as it was.
TEST(PidFile, ThatCannotBeMadeRefusesTheStart) {
  KELVO_REQUIRE_ROOT();
  enum class Way { danglingLink, noInodes, readOnly, fullDisk };
  const struct {
    const char* name;
    Way way;
    const char* doing;
    std::string reason;
  } cases[] = {
      {"dangling link", Way::danglingLink, "create",
       "a symbolic link that leads nowhere is in its place"},
      {"no inodes left", Way::noInodes, "create", std::strerror(ENOSPC)},
      {"read-only state directory", Way::readOnly, "create", std::strerror(EROFS)},
      {"no blocks left", Way::fullDisk, "write", std::strerror(ENOSPC)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Sandbox sandbox;
    const std::string config = e2e::writeQuickConfig(sandbox);
    // A tmpfs whose few inodes, or blocks, are all taken once the state
    // directory is made.
    std::optional<e2e::SmallHome> home;
    if (c.way == Way::noInodes || c.way == Way::fullDisk) {
      home.emplace(sandbox.home(), c.way == Way::noInodes ? "1m,nr_inodes=16" : "64k");
      ASSERT_TRUE(home->mounted()) << std::strerror(errno);
    }
    ASSERT_EQ(sandbox.run({"-v"}).status, 0);
    if (c.way == Way::danglingLink) {
      const std::string nowhere = sandbox.root() + "/nowhere";
      ASSERT_EQ(symlink(nowhere.c_str(), sandbox.state("kelvo.pid").c_str()), 0);
    }
    for (int i = 0; c.way == Way::noInodes; ++i) {
      const int fd = open((sandbox.home() + "/filler" + number(i)).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) break;
      close(fd);
    }
    if (c.way == Way::fullDisk) {
      const int fd = open((sandbox.home() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      const std::vector<char> block(4096, 'x');
      for (size_t size = block.size(); size > 0; size /= 2)
        while (write(fd, block.data(), size) > 0) {
        }
      close(fd);
    }
    std::optional<ReadOnly> readOnly;
    if (c.way == Way::readOnly) {
      readOnly.emplace(sandbox.stateDir());
      ASSERT_TRUE(readOnly->mounted()) << std::strerror(errno);
    }
    const std::vector<std::string> before = e2e::listDirectory(sandbox.stateDir());
    for (const char* mode : {"-nd", "-d"}) {
      e2e::RunOptions options;
      options.args = {"-config", config, mode};
      options.timeout = 5;
      const e2e::RunResult start = sandbox.run(options);
      EXPECT_EQ(start.status, 1) << mode << ": " << start.out << start.err;
      EXPECT_EQ(start.err, "kelvo: cannot " + std::string(c.doing) + " the pid file " +
                               sandbox.state("kelvo.pid") + ": " + c.reason + "\n")
          << mode;
      EXPECT_EQ(start.out, "") << mode;
      EXPECT_EQ(e2e::listDirectory(sandbox.stateDir()), before) << mode;
    }
    EXPECT_EQ(e2e::probeCount(sandbox), 0u);
  }
}

}  // namespace
