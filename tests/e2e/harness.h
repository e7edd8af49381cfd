// The end-to-end harness: runs the built kelvo as a user would, in a fresh
// sandbox with its own HOME, working directory and PATH, and with the
// system-wide configuration paths replaced by the sandbox's own (in a
// private mount namespace) so that no test sees what the host has there.
// Everything that more than one test file needs is here; a helper that
// serves one file only stays in that file. The reliability tests are built
// on the same harness.
#ifndef KELVO_TESTS_E2E_HARNESS_H
#define KELVO_TESTS_E2E_HARNESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// ---------------------------------------------------------------------------
// Files and text, compared byte for byte.

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int mode = 0644);
bool fileExists(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);

bool contains(const std::string& text, const std::string& part);
bool endsWith(const std::string& text, const std::string& tail);

// ---------------------------------------------------------------------------
// Deadlines instead of sleeps.

// Polls cond every few milliseconds until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& cond, double seconds = 10);

double secondsSince(std::chrono::steady_clock::time_point start);

// Waits for a child to end; the status as in RunResult, -1 on timeout.
int waitExit(pid_t pid, double seconds = 10);

// The same with a fine step, so that a measured stop latency is not hidden
// behind the poll interval of waitExit; *took, when given, receives how
// long the wait was.
int waitExitPrecisely(pid_t pid, double seconds, double* took = nullptr);

// ---------------------------------------------------------------------------
// What this machine permits (see the KELVO_REQUIRE_ macros at the end).

// True when this process may create mount and network namespaces. In CI
// (CI=true) a test that needs them fails instead of skipping.
bool namespacesAvailable();

// The path of the kelvo binary under test, from KELVO_BINARY. Without it
// the test program stops at once, before any test runs: a kelvo found on
// PATH could be any build, or another user's.
std::string kelvoBinary();

// ---------------------------------------------------------------------------
// The sandbox and the runs of kelvo in it.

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

// The environment that preloads the start-up stand-ins of
// tests/e2e/shim, which its variables then switch on.
std::map<std::string, std::optional<std::string>> startUpShimEnvironment();

// Holds the children of runs at the door until they may go on, so that
// runs begin at a moment of the test's choosing rather than one fork
// apart. Each child reports at the door after the harness has set up its
// mount namespace: two of those set up at once get in each other's way.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // For RunOptions::inChild: reports at the door and waits there.
  std::function<void()> waiter() const;
  // Whether one more child has come to the door within a few seconds.
  bool awaitArrival() const;
  // Lets every child that waits, and every later one, go on.
  void open();

 private:
  int door_[2];
  int arrived_[2];
};

// The resolver of an isolated run reads only the hosts file, so that no
// test ever sends a name to a DNS server and made-up names can be given
// addresses; extraHosts is appended to it.
void useFilesOnlyResolver(const Sandbox& sandbox, const std::string& extraHosts = "");

// Mounts a tmpfs of the given size ("64k") over the sandbox's home in a
// mount namespace of this test process; the runs' own namespaces are
// copies of it and so share the file system. Needs root.
class SmallHome {
 public:
  SmallHome(const std::string& home, const std::string& size);
  ~SmallHome();
  SmallHome(const SmallHome&) = delete;
  SmallHome& operator=(const SmallHome&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// ---------------------------------------------------------------------------
// Signals, sent only to processes of this test.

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

// ---------------------------------------------------------------------------
// A running instance and its pid file.

// Installs the fake ping and writes a configuration, by default one that
// checks 127.0.0.1 every second; returns its path.
std::string writeQuickConfig(Sandbox& sandbox, const std::string& content =
                                                   "ip=127.0.0.1\ninterval=1\n"
                                                   "dinterval=1\npint=0.21\n");

// Starts `kelvo -config <config> -nd` and waits until it has written its
// pid file and run its first probe. pid is -1 when it did not get there.
Process startForegroundInstance(Sandbox& sandbox, const std::string& config);

// The same without HOME in the environment: the home directory comes from
// the password database, in which the run's own /etc gives root the
// sandbox's home. Needs namespaces (KELVO_REQUIRE_NAMESPACES).
Process startForegroundInstanceWithoutHome(Sandbox& sandbox, const std::string& config);

// Asks the instance to stop with SIGTERM (through signalOwn, so only a
// kelvo of this test) and waits until its pid file is gone; false when the
// file stays.
bool stopInstance(const Sandbox& sandbox, pid_t pid);

// The number on the last line of the pid file, 0 when there is none. It
// may be read while the monitor rewrites the file: compare it with a known
// id, and use waitForPidInFile to learn a new one.
pid_t pidInFile(const Sandbox& sandbox);

// Waits until the sandbox's pid file holds whole lines of which the last
// is a positive id for which accept holds (by default: it names a kelvo of
// this test), and returns that id; 0 when the deadline passed first. A
// file read while the monitor rewrites it is empty or holds part of a
// number, so such reads are retried.
pid_t waitForPidInFile(const Sandbox& sandbox, const std::function<bool(pid_t)>& accept = {},
                       double seconds = 10);

// What another process learns from the pid file's lock, the way a second
// start or -quit asks.
enum class Lock { held, free, noFile };
Lock lockOf(const std::string& path);

// The number of probe commands the fake ping has recorded.
size_t probeCount(const Sandbox& sandbox);

// ---------------------------------------------------------------------------
// A process seen from outside, through /proc.

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...), '?' when there
// is no such process.
char processState(pid_t pid);

// True while the process exists and has not ended (a zombie has).
bool isRunning(pid_t pid);

// The user that owns the process, 0 when there is no such process.
uid_t ownerOf(pid_t pid);

// True when the process has descriptors 0, 1 and 2 open on /dev/null and
// besides them only its locked pid file: what a background process must
// hold, nothing of its caller's.
bool onlyDevNullAndPidFileOpen(pid_t pid, const std::string& pidFile);

// A process id that was just freed: its process has ended and been reaped.
pid_t vanishedPid();

// Runs a shell command in the network namespace of the process; the
// status as std::system gives it.
int inNetworkOf(pid_t pid, const std::string& command);

// ---------------------------------------------------------------------------
// Programs of the test's own: a shell command line with its output, and
// the headless browser that renders the report pages.

bool onPath(const std::string& program);

// Runs command with sh -c; its standard output into *output when given,
// and its exit status (-1 when it did not exit).
int runCommand(const std::string& command, std::string* output = nullptr);

// The start of a command line that runs the first of chromium,
// chromium-browser and chrome on PATH headless, with a profile in the
// sandbox and nothing that reaches the network; "" when there is none.
std::string browserCommand(const Sandbox& sandbox);

// ---------------------------------------------------------------------------
// The system log as a test sees it: a datagram socket of the test's own,
// made to appear as /dev/log inside the private mount namespace of a run
// (the machine itself need not have a system logger).

class SyslogCapture {
 public:
  // Binds the socket in the sandbox's directory.
  explicit SyslogCapture(const Sandbox& sandbox);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  // For RunOptions::inChild, after the harness has made the mount namespace
  // private: lays an overlay over /dev whose "log" leads to the socket.
  std::function<void()> redirectDevLog() const;

  // The datagrams received so far, each as sent (for example
  // "<11>Jan  2 10:00:00 KELVO[42]: text").
  std::vector<std::string> received();

 private:
  int socket_ = -1;
  std::string dir_;
};

// The message a process with the given id sends with the identity
// "KELVO", LOG_PID, LOG_USER and LOG_ERR, without its time stamp: the
// priority part and what follows the time.
std::string syslogEssentials(const std::string& datagram);
std::string expectedSyslog(pid_t pid, const std::string& message);

// ---------------------------------------------------------------------------
// kelvo's words that the tests of more than one behaviour expect.

// The end of an instance by a stop signal, for example
// caught("SIGTERM", SIGTERM).
std::string caught(const std::string& name, int signal);

// What an instance says first when it acts on a signal without HOME.
extern const char kHomeFromPasswd[];

// What SIGPIPE adds to its caught line.
extern const char kPipeText[];

// -quit (SIGTERM) or -detach (SIGUSR1) announcing its signal.
std::string sending(pid_t pid, int signal);

// -quit or -detach without an instance.
extern const char kNoInstance[];

// A start refused while a pid file is there.
extern const char kRefusal[];

// A start that cannot fill its pid file, on standard error.
extern const char kPidFileError[];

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

// Skips (or, in CI, fails) a test whose browser command (browserCommand)
// came out empty.
#define KELVO_REQUIRE_BROWSER(command)                                          \
  do {                                                                          \
    if ((command).empty()) {                                                    \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                  \
        FAIL() << "chromium is required in CI";                                 \
      GTEST_SKIP() << "needs chromium (scripts/ensure-deps test installs it)";  \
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

// A test whose monitor checks without a pause (interval 0), which needs a
// pint below it: the echo requests of a check 0.2 s apart or less, which
// kelvo lets only root set. Tests that only want to be quick use a pint of
// 0.21 s instead.
#define KELVO_REQUIRE_LOW_PINT() \
  KELVO_REQUIRE_ROOT_FOR("for a pint of 0.2 s or less, which kelvo lets only root set")

#endif
