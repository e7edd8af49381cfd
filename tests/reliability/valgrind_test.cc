// memcheck over a short monitoring session, a background instance, a
// detach, and every control command: no error and no leaked block in any
// process, forked background instances included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "reliability.h"

namespace {

const char kValgrind[] = "/usr/bin/valgrind";

// Runs every start of the binary under memcheck for as long as it lives:
// the wrapper takes the binary's place in the harness.
class Memcheck {
 public:
  explicit Memcheck(const e2e::Sandbox& sandbox)
      : logs_(sandbox.root() + "/memcheck"), binary_(e2e::kelvoBinary()) {
    mkdir(logs_.c_str(), 0777);
    wrapper_ = sandbox.root() + "/memcheck-kelvo";
    // Quiet mode writes nothing but errors, so an empty log is a clean run.
    e2e::writeFile(wrapper_,
                   "#!/bin/sh\nexec " + std::string(kValgrind) +
                       " -q --error-exitcode=99 --leak-check=full "
                       "--show-leak-kinds=definite,indirect,possible "
                       "--errors-for-leak-kinds=definite,indirect,possible "
                       "--log-file='" + logs_ + "/%p.log' '" + binary_ + "' \"$@\"\n",
                   0755);
  }
  ~Memcheck() { setenv("KELVO_BINARY", binary_.c_str(), 1); }
  void on() const { setenv("KELVO_BINARY", wrapper_.c_str(), 1); }
  void off() const { setenv("KELVO_BINARY", binary_.c_str(), 1); }

  // The processes checked and what memcheck said about them.
  int processes() const { return static_cast<int>(e2e::listDirectory(logs_).size()); }
  std::string reports() const {
    std::string all;
    for (const auto& name : e2e::listDirectory(logs_)) all += e2e::readFile(logs_ + "/" + name);
    return all;
  }

 private:
  std::string logs_;
  std::string binary_;
  std::string wrapper_;
};

#define KELVO_REQUIRE_VALGRIND()                                               \
  do {                                                                         \
    if (access(kValgrind, X_OK) != 0) {                                        \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                 \
        FAIL() << "valgrind is required in CI";                                \
      GTEST_SKIP() << "valgrind is not installed";                             \
    }                                                                          \
  } while (0)

long drops(const std::string& path) {
  rel::Counters counters;
  return rel::parseCounters(e2e::readFile(path), &counters) ? counters.drops : -1;
}

// Read from /proc: under memcheck a kelvo runs as valgrind's tool, which
// signalOwn does not take for a kelvo, and an ended process needs no
// signal to show it has gone.
bool processGone(pid_t pid) { return !e2e::isRunning(pid); }

void report(const Memcheck& memcheck, const char* what) {
  EXPECT_EQ(memcheck.reports(), "");
  std::printf("memcheck, %s: %d processes, %s\n", what, memcheck.processes(),
              memcheck.reports().empty() ? "0 errors, 0 leaked blocks" : "ERRORS REPORTED");
}

// Both families, HTML copies and three outages each, in the foreground,
// with a pause and a pint that any user may set.
std::string sessionConfig(e2e::Sandbox& sandbox) {
  sandbox.installFakePing();
  sandbox.setPingFlaps("127.0.0.1", 3);
  sandbox.setPingFlaps("::1", 3);
  return sandbox.writeConfig(rel::fastConfig(
      "1", "0.21",
      "ip=127.0.0.1\nip6=::1\nhtmlFile=" + sandbox.work() + "/log.html\nhtmlFile6=" +
          sandbox.work() + "/log6.html\nlogFile6=" + sandbox.work() + "/log6\n"));
}

TEST(Memcheck, ForegroundSession) {
  KELVO_REQUIRE_VALGRIND();
  e2e::Sandbox sandbox;
  Memcheck memcheck(sandbox);
  const std::string config = sessionConfig(sandbox);
  memcheck.on();
  const e2e::Process monitor = sandbox.start({"-config", config});
  const bool done = e2e::waitFor(
      [&] { return drops(sandbox.state("tot")) == 3 && drops(sandbox.state("tot6")) == 3; }, 60);
  e2e::signalOwn(monitor.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 30), 0) << monitor.out().substr(0, 2000);
  ASSERT_TRUE(done) << monitor.out().substr(0, 2000);
  report(memcheck, "foreground session of 3 + 3 outages");
}

TEST(Memcheck, BackgroundSessionQuitAndDetach) {
  KELVO_REQUIRE_VALGRIND();
  e2e::Sandbox sandbox;
  Memcheck memcheck(sandbox);
  const std::string config = sessionConfig(sandbox);
  memcheck.on();

  // A foreground instance detached by -detach, then ended by -quit; both
  // commands run under memcheck too, so their process names match.
  const e2e::Process monitor = sandbox.start({"-config", config});
  ASSERT_TRUE(
      e2e::waitFor([&] { return !e2e::readFile(sandbox.state("kelvo.pid")).empty(); }, 30));
  EXPECT_EQ(sandbox.run({"-detach"}).status, 0);
  EXPECT_EQ(e2e::waitExit(monitor.pid, 30), 0);
  const pid_t detached =
      e2e::waitForPidInFile(sandbox, [&](pid_t pid) { return pid != monitor.pid; }, 30);
  ASSERT_GT(detached, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  ASSERT_TRUE(e2e::waitFor([&] { return drops(sandbox.state("tot")) == 3; }, 60));
  EXPECT_EQ(sandbox.run({"-quit"}).status, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return processGone(detached); }, 30));

  // A background start.
  sandbox.setPingFlaps("127.0.0.1", 2);
  const e2e::RunResult start = sandbox.run({"-config", config, "-d"});
  EXPECT_EQ(start.status, 0) << start.out;
  ASSERT_TRUE(e2e::waitFor([&] { return drops(sandbox.state("tot")) == 5; }, 60));
  const pid_t background = e2e::waitForPidInFile(sandbox, [](pid_t) { return true; });
  ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  EXPECT_EQ(sandbox.run({"-status"}).status, 0);
  EXPECT_EQ(sandbox.run({"-quit"}).status, 0);
  ASSERT_TRUE(e2e::waitFor([&] { return processGone(background); }, 30));
  report(memcheck, "detach, background start, status and quit");
}

TEST(Memcheck, EveryControlCommand) {
  KELVO_REQUIRE_VALGRIND();
  e2e::Sandbox sandbox;
  Memcheck memcheck(sandbox);
  // Something for the commands to show: a session with outages, unchecked.
  const std::string config = sessionConfig(sandbox);
  const e2e::Process monitor = sandbox.start({"-config", config});
  ASSERT_TRUE(e2e::waitFor([&] { return drops(sandbox.state("tot")) == 3; }, 30));
  e2e::signalOwn(monitor.pid, SIGTERM);
  ASSERT_EQ(e2e::waitExit(monitor.pid, 10), 0);
  const std::string bad = sandbox.writeConfig("interval=1x\n", "bad.conf");

  memcheck.on();
  const std::vector<std::pair<std::vector<std::string>, int>> commands = {
      {{"-status"}, 0},
      {{"-log", "-m"}, 0},
      {{"-6", "-log", "-m"}, 0},
      {{"-err"}, 0},
      {{"-err6"}, 0},
      {{"-turn"}, 0},
      {{"-quit"}, 1},
      {{"-detach"}, 1},
      {{"-s", "-quit"}, 0},
      {{"-v"}, 0},
      {{"--help"}, 0},
      {{"-bogus"}, 1},
      {{"-ip"}, 1},
      {{"-config", bad}, 1},
      {{"-interval", "2"}, 1},
      {{"-nd"}, 1},  // no target
      {{"-reset"}, 0},
  };
  for (const auto& [args, status] : commands) {
    SCOPED_TRACE(args.front());
    const e2e::RunResult result = sandbox.run(args);
    EXPECT_EQ(result.status, status) << result.out.substr(0, 500) << result.err.substr(0, 500);
  }
  report(memcheck, (std::to_string(commands.size()) + " control commands").c_str());
}

}  // namespace
