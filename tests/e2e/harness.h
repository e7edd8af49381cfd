// The end-to-end harness: runs the built kelvo as a user would, in a fresh
// sandbox with its own HOME, working directory and PATH, and with the
// system-wide configuration paths replaced by the sandbox's own (in a
// private mount namespace) so that no test sees what the host has there.
#ifndef KELVO_TESTS_E2E_HARNESS_H
#define KELVO_TESTS_E2E_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
bool fileExists(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);

// Polls cond every few milliseconds until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& cond, double seconds = 10);

// True when this process may create mount and network namespaces. In CI
// (CI=true) a test that needs them fails instead of skipping.
bool namespacesAvailable();

struct RunOptions {
  std::vector<std::string> args;
  // Variables added to or replacing the sandbox environment; a value of
  // std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinText;
  std::string cwd;         // default: the sandbox's work directory
  bool asNobody = false;   // run as the user nobody (needs root)
  bool isolate = true;     // replace the system configuration paths
  // Run in the child after the namespace is set up, before privileges are
  // dropped and the program starts (for example to mount more).
  std::function<void()> inChild;
  double timeout = 30;
};

struct RunResult {
  int status = -1;        // exit status, or 128 + signal
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct Process {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
  std::string out() const;
  std::string err() const;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string work() const { return root_ + "/work"; }
  std::string bin() const { return root_ + "/bin"; }
  std::string stateDir() const { return home() + "/.kelvo"; }
  std::string state(const std::string& name) const { return stateDir() + "/" + name; }
  // Files written here appear as /usr/local/etc/kelvo.conf and
  // /etc/kelvo.conf inside the isolated run.
  std::string usrLocalEtc() const { return root_ + "/usr-local-etc"; }
  std::string etcUpper() const { return root_ + "/etc-upper"; }

  // A configuration file in the sandbox; returns its path.
  std::string writeConfig(const std::string& content, const std::string& name = "kelvo.conf");

  // Installs scripted ping and ping6 first on PATH (tests/fakes/fake_ping.cc
  // as built, or the program KELVO_FAKE_PING names). For each target T, the
  // file fake/T holds one exit status per line, used in turn (the last one
  // repeats; no file means 0), and fake/T.out the text printed (default a
  // line naming the target). Every command line is appended to fake/calls.
  void installFakePing();
  void setPingStatuses(const std::string& target, const std::string& statuses);
  // The next 2 * outages calls for target alternate failure (status 1) and
  // success, beginning with a failure; later calls follow the plan above.
  void setPingFlaps(const std::string& target, long outages);
  std::string pingCalls() const;

  // Runs kelvo to its end.
  RunResult run(const RunOptions& options) const;
  RunResult run(const std::vector<std::string>& args) const;

  // Starts kelvo and returns at once; output goes to files in the sandbox.
  Process start(const RunOptions& options) const;
  Process start(const std::vector<std::string>& args) const;

  std::vector<std::string> environment(const RunOptions& options) const;

  // The copy of the binary under test that this sandbox runs, made on
  // first use in a folder of its own below the system's temporary
  // directory, so that the user nobody can run it from any checkout (one
  // inside a home that others may not enter included).
  std::string program() const;

 private:
  pid_t spawn(const RunOptions& options, const std::string& outPath,
              const std::string& errPath) const;
  std::string root_;
  mutable int runs_ = 0;
  mutable std::vector<pid_t> started_;
  // The binary each copy was made from, and the copy.
  mutable std::map<std::string, std::string> programs_;
};

// Waits for a process to end; the status as in RunResult, -1 on timeout.
int waitExit(pid_t pid, double seconds = 10);

// The path of the kelvo binary under test, from KELVO_BINARY. Without it
// the test program stops at once, before any test runs: a kelvo found on
// PATH could be any build, or another user's.
std::string kelvoBinary();

// Every signal a test sends goes through signalOwn, which sends it only to
// a process of this test: a child this process started and has not yet
// reaped (its id cannot have been handed on), or a live process running a
// copy of the binary that one of this process's sandboxes made (a monitor
// that went into the background). Anything else, an id of 0 or less above
// all, is refused with a test failure and nothing is sent. True when the
// signal was delivered.
bool signalOwn(pid_t pid, int signal);

// Why signalOwn would refuse pid, or "" when it is a process of this test.
std::string whyNotOwn(pid_t pid);

// A live process running a copy of the binary under test made by this
// process: a kelvo of this test, in the foreground or the background.
bool isOwnKelvo(pid_t pid);

// Waits until the sandbox's pid file holds whole lines of which the last
// is a positive id for which accept holds (by default: it names a kelvo of
// this test), and returns that id; 0 when the deadline passed first. A
// file read while the monitor rewrites it is empty or holds part of a
// number, so such reads are retried.
pid_t waitForPidInFile(const Sandbox& sandbox, const std::function<bool(pid_t)>& accept = {},
                       double seconds = 10);

}  // namespace e2e

// Skips (or, in CI, fails) a test that needs namespaces where they are not
// permitted, saying why.
#define KELVO_REQUIRE_NAMESPACES()                                              \
  do {                                                                          \
    if (!e2e::namespacesAvailable()) {                                          \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                  \
        FAIL() << "namespaces are required in CI";                              \
      GTEST_SKIP() << "needs root and mount/network namespaces (unshare), "     \
                      "which this environment does not permit";                 \
    }                                                                           \
  } while (0)

// Skips (or, in CI, fails) a test that needs root, saying why in one line:
// "needs root " and the reason given.
#define KELVO_REQUIRE_ROOT_FOR(why)                                             \
  do {                                                                          \
    if (geteuid() != 0) {                                                       \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                  \
        FAIL() << "root is required in CI";                                     \
      GTEST_SKIP() << "needs root " << (why);                                   \
    }                                                                           \
  } while (0)

#define KELVO_REQUIRE_ROOT() KELVO_REQUIRE_ROOT_FOR("to run the binary as another user")

// A test whose monitor sends the echo requests of a check 0.2 s apart or
// less (pint), which kelvo lets only root set.
#define KELVO_REQUIRE_LOW_PINT() \
  KELVO_REQUIRE_ROOT_FOR("for a pint of 0.2 s or less, which kelvo lets only root set")

#endif
