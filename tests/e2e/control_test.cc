// Going into the background, the pid file, and the commands that stop,
// detach or reset a running instance.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "harness.h"
#include "instance_helpers.h"

namespace {

using e2e::endsWith;

// Expected on standard error, unlike most messages of these commands, which go to standard output.
const char kNoInstance[] =
    "There doesn't seem to be an KELVO process running.\n"
    "Or perhaps the PID file is missing.\n";
// Expected after each reset, even one that could not remove everything.
const char kResetDone[] =
    "KELVO is now in out-of-the-box-state (note that eventual configuration files are left "
    "untouched)\n";

std::string number(long value) { return std::to_string(value); }

// Knows two signals: anything but SIGTERM is named SIGUSR1. For process 1234 and SIGTERM it gives
// "Sending process 1234 the SIGTERM (signal 15)...".
std::string sending(pid_t pid, int signal) {
  return "Sending process " + number(pid) + (signal == SIGTERM ? " the SIGTERM" : " the SIGUSR1") +
         " (signal " + number(signal) + ")...\n";
}

// A process id that was just freed: its process has ended and been reaped.
pid_t vanishedPid() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the buffered output that the child copied from the test
  // program.
  if (pid == 0) _exit(0);
  // Until it is reaped, an ended child remains as a zombie that still holds its id and can be
  // signalled without an error.
  waitpid(pid, nullptr, 0);
  return pid;
}

// A live process that is not kelvo; the caller ends it.
pid_t startSleep() {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Between fork and exec the child still carries the test program's name. Waiting for the new
  // name makes sure that whoever looks the id up finds sleep.
  e2e::waitFor([&] { return e2e::readFile("/proc/" + number(pid) + "/comm") == "sleep\n"; });
  return pid;
}

void stopSleep(pid_t pid) {
  e2e::signalOwn(pid, SIGKILL);
  // Reaps the child, so that no zombie is left for the tests that follow.
  waitpid(pid, nullptr, 0);
}

std::string cwdOf(pid_t pid) {
  char target[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length. A process
  // that is gone gives "".
  const ssize_t length =
      readlink(("/proc/" + number(pid) + "/cwd").c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, length);
}

// Also when started by a parent that ignores SIGCHLD, which exec passes on:
// the start must still wait for its child, and the probes' statuses must
// still be read.
TEST(Background, StartLeavesOnlyTheBackgroundProcessRunning) {
  KELVO_REQUIRE_LOW_PINT();
  // While SIGCHLD is ignored, ended children leave no status and waitpid fails with ECHILD. The
  // second round shows that the program copes with inheriting that.
  for (const bool childSignalIgnored : {false, true}) {
    SCOPED_TRACE(childSignalIgnored ? "SIGCHLD ignored" : "SIGCHLD default");
    e2e::Sandbox sandbox;
    const std::string config = e2e::writeQuickConfig(sandbox);
    mkdir(sandbox.stateDir().c_str(), 0700);
    e2e::RunOptions options;
    options.args = {"-config", config};
    if (childSignalIgnored) options.inChild = [] { signal(SIGCHLD, SIG_IGN); };
    const e2e::RunResult start = sandbox.run(options);
    ASSERT_EQ(start.status, 0) << start.out << start.err;
    // The process that was started has already exited, so the id of the one that carries on can be
    // learned only from the pid file.
    const pid_t background = e2e::waitForPidInFile(sandbox);
    ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));

    EXPECT_TRUE(endsWith(start.out, "Everything seems allright...\nForking into background as " +
                                        number(background) + "\n"))
        << start.out;
    EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(background) + "\n");
    EXPECT_TRUE(e2e::isRunning(background));
    // Polled instead of checked once, so that a descriptor open for a moment does not fail the
    // test.
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::onlyDevNullAndPidFileOpen(background, sandbox.state("kelvo.pid")); }));
    EXPECT_EQ(cwdOf(background), sandbox.stateDir());
    // The count is taken after the start has returned, so a higher one proves that the background
    // process itself goes on probing.
    const size_t probes = e2e::probeCount(sandbox);
    EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes; }));
    EXPECT_TRUE(e2e::isRunning(background));

    EXPECT_TRUE(e2e::stopInstance(sandbox, background));
    // The background process is not a child of the test, so its end is watched for and not
    // collected with waitExit.
    EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(background); }));
  }
}

TEST(Background, SilentStartPrintsNothingOfItsOwn) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const e2e::RunResult start = sandbox.run({"-config", e2e::writeQuickConfig(sandbox), "-s"});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  const pid_t background = e2e::waitForPidInFile(sandbox);
  ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
  // The two lines are looked for one by one; the output as a whole is not required to be empty.
  EXPECT_EQ(start.out.find("Everything seems allright"), std::string::npos) << start.out;
  EXPECT_EQ(start.out.find("Forking into background"), std::string::npos) << start.out;
  EXPECT_TRUE(e2e::stopInstance(sandbox, background));
}

// With room for one more process only, the second fork fails; the invoking
// process must say so instead of waiting for a child that carries on.
TEST(Background, AFailedSecondForkIsReported) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  // The start runs under a user id that does not own the home directory but must create its state
  // there.
  chmod(sandbox.home().c_str(), 0777);
  // The process limit counts everything a user id runs, so an id with an account could already
  // have processes of its own. The search goes up from 54400 to the first id without one.
  uid_t unused = 54400;
  while (getpwuid(unused)) ++unused;
  e2e::RunOptions options;
  options.args = {"-config", config};
  options.inChild = [unused] {
    // The invoking process is the first of the two and its child the second, so the child's own
    // fork is the one that fails. Root is not held to this limit, hence the change of user.
    const struct rlimit two = {2, 2};
    // setuid comes last, since after it the process may no longer change its group. Status 125
    // keeps a failed preparation apart from the expected status 1.
    if (setrlimit(RLIMIT_NPROC, &two) != 0 || setgid(unused) != 0 || setuid(unused) != 0)
      _exit(125);
  };
  const e2e::RunResult start = sandbox.run(options);
  EXPECT_EQ(start.status, 1) << start.out << start.err;
  EXPECT_TRUE(
      endsWith(start.out, "Everything seems allright...\nCould not go into the background.\n"))
      << start.out;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
}

TEST(Quit, WithoutAnInstanceSaysSoUnlessSilent) {
  e2e::Sandbox sandbox;
  const e2e::RunResult loud = sandbox.run({"-quit"});
  EXPECT_EQ(loud.status, 1);
  EXPECT_EQ(loud.out, "");
  EXPECT_EQ(loud.err, kNoInstance);
  // -s changes the status as well as the output: nothing to stop counts as success.
  const e2e::RunResult silent = sandbox.run({"-s", "-quit"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
}

// The pid file gets an older line in front; the last line names the
// instance.
TEST(Quit, StopsTheInstanceOnTheLastLineOfThePidFile) {
  KELVO_REQUIRE_LOW_PINT();
  // -s stands after -quit here and before it in other tests, so both orders are covered.
  const struct {
    std::vector<std::string> args;
    bool silent;
  } cases[] = {{{"-quit"}, false}, {{"-quit", "-s"}, true}};
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    const e2e::Process instance =
        e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
    // A program that took the first line would signal an ended process and leave the real instance
    // running.
    e2e::writeFile(sandbox.state("kelvo.pid"),
                   number(vanishedPid()) + "\n" + number(instance.pid) + "\n");

    const e2e::RunResult quit = sandbox.run(c.args);
    EXPECT_EQ(quit.status, 0) << quit.out << quit.err;
    EXPECT_EQ(
        quit.out,
        c.silent ? "" : sending(instance.pid, SIGTERM) + "Process terminated successfully...\n");
    EXPECT_EQ(quit.err, "");
    // The instance runs in the foreground as a child of the test, so its status can be read. 0
    // shows that it handled SIGTERM and was not killed by it.
    EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
    EXPECT_TRUE(
        endsWith(instance.out(), "Caught SIGTERM (signal " + number(SIGTERM) + "), aborting...\n"));
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  }
}

// A pid file left behind blocks every start until a quit request removes it.
TEST(Quit, RemovesAStalePidFile) {
  e2e::Sandbox sandbox;
  const std::string config = e2e::writeQuickConfig(sandbox);
  const pid_t gone = vanishedPid();
  mkdir(sandbox.stateDir().c_str(), 0700);
  for (const bool silent : {false, true}) {
    // Written anew in each round, because the quit request of the round before removed it.
    e2e::writeFile(sandbox.state("kelvo.pid"), number(gone) + "\n");
    const e2e::RunResult refused = sandbox.run({"-config", config, "-nd"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Refusing to start"), std::string::npos) << refused.out;

    const e2e::RunResult quit = sandbox.run(silent ? std::vector<std::string>{"-s", "-quit"}
                                                   : std::vector<std::string>{"-quit"});
    // The signal reaches nobody, so the line about success is missing and the status is 1; with -s
    // the same outcome gives 0.
    EXPECT_EQ(quit.status, silent ? 0 : 1);
    EXPECT_EQ(quit.out, silent ? "" : sending(gone, SIGTERM));
    EXPECT_EQ(quit.err, "");
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  }
}

// An id that has since been given to another program is left alone.
TEST(Quit, NeverSignalsAProcessThatIsNotKelvo) {
  e2e::Sandbox sandbox;
  const pid_t sleeper = startSleep();
  mkdir(sandbox.stateDir().c_str(), 0700);
  // Both commands find their target through the pid file, so both must check what the id belongs
  // to.
  for (const char* command : {"-quit", "-detach"}) {
    e2e::writeFile(sandbox.state("kelvo.pid"), number(sleeper) + "\n");
    const e2e::RunResult result = sandbox.run({command});
    const int signal = std::string(command) == "-quit" ? SIGTERM : SIGUSR1;
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, sending(sleeper, signal) + "Removing possibly stale PID-file..\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid"))) << command;
    // Gives a signal sent by mistake time to arrive. SIGTERM and SIGUSR1 both end sleep by
    // default, so a sleeper still running received neither.
    usleep(100000);
    EXPECT_TRUE(e2e::isRunning(sleeper)) << command;
  }
  stopSleep(sleeper);
}

TEST(Quit, RefusesAPidFileWithoutAProcessId) {
  // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so
  // neither may be passed on. An empty file and plain text hold no id at all. -s turns the status
  // to 0 but does not hide the error.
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

// Another user's instance cannot be signalled; the request says why.
TEST(Quit, ReportsASignalThatIsNotPermitted) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();
  // Removing a file takes write permission on its directory, so nobody needs it here to delete
  // root's pid file.
  chmod(sandbox.stateDir().c_str(), 0777);

  e2e::RunOptions options;
  options.args = {"-quit"};
  options.asNobody = true;
  const e2e::RunResult quit = sandbox.run(options);
  EXPECT_EQ(quit.status, 1);
  EXPECT_TRUE(
      endsWith(quit.out, sending(instance.pid, SIGTERM) + "Removing possibly stale PID-file..\n"))
      << quit.out;
  EXPECT_EQ(quit.err, "kill: " + std::string(strerror(EPERM)) + "\n");
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  // The pid file is gone although the instance lives on, so the test has to signal it directly
  // instead of using -quit.
  EXPECT_TRUE(e2e::isRunning(instance.pid));
  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
}

TEST(Detach, MovesAForegroundInstanceIntoTheBackground) {
  KELVO_REQUIRE_LOW_PINT();
  const struct {
    std::vector<std::string> args;
    bool silent;
  } cases[] = {{{"-detach"}, false}, {{"-s", "-detach"}, true}};
  for (const auto& c : cases) {
    e2e::Sandbox sandbox;
    const e2e::Process instance =
        e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
    ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

    const e2e::RunResult detach = sandbox.run(c.args);
    EXPECT_EQ(detach.status, 0) << detach.out << detach.err;
    EXPECT_EQ(
        detach.out,
        c.silent ? "" : sending(instance.pid, SIGUSR1) + "Process detached successfully... \n");
    // The foreground process ends with success while its work carries on under a new id. Its end
    // is awaited first, so that the pid file is read after the handover.
    EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
    const pid_t detached = e2e::waitForPidInFile(sandbox);
    ASSERT_GT(detached, 0) << e2e::readFile(sandbox.state("kelvo.pid"));
    EXPECT_NE(detached, instance.pid);
    EXPECT_TRUE(e2e::stopInstance(sandbox, detached));
  }
}

TEST(Detach, RefusesAnInstanceStartedInTheBackground) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  ASSERT_EQ(sandbox.run({"-config", e2e::writeQuickConfig(sandbox)}).status, 0);
  const pid_t background = e2e::waitForPidInFile(sandbox);
  ASSERT_GT(background, 0) << e2e::readFile(sandbox.state("kelvo.pid"));

  // Unlike the missing instance of -quit, this refusal is printed and gives status 1 even with -s.
  for (const auto& args : {std::vector<std::string>{"-detach"}, {"-s", "-detach"}}) {
    const e2e::RunResult detach = sandbox.run(args);
    EXPECT_EQ(detach.status, 1);
    EXPECT_EQ(detach.out, "The currently running instance of kelvo is already detached.\n");
  }
  // Leaves time for a signal sent by mistake to take effect: a second detach would put another id
  // into the pid file.
  usleep(200000);
  EXPECT_EQ(e2e::readFile(sandbox.state("kelvo.pid")), number(background) + "\n");
  EXPECT_TRUE(e2e::isRunning(background));
  EXPECT_TRUE(e2e::stopInstance(sandbox, background));
}

// The program's own fatal stop goes through the shutdown, but fails.
TEST(Shutdown, AnUnreadablePidFileStopsStartUpWithFailure) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  // Below root's own limits, so that an ordinary user may start it.
  const std::string config = e2e::writeQuickConfig(sandbox, "ip=127.0.0.1\n");
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  mkdir(sandbox.stateDir().c_str(), 0700);
  // Mode 0200 lets the owner write the file but not read it. Root could read it all the same, so
  // the program runs as nobody.
  e2e::writeFile(sandbox.state("kelvo.pid"), "", 0200);
  // nobody must own the directories too, to work in them and to remove the pid file during the
  // shutdown.
  for (const std::string& path : {sandbox.home(), sandbox.stateDir(), sandbox.state("kelvo.pid")})
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;

  e2e::RunOptions options;
  options.args = {"-config", config, "-nd"};
  options.asNobody = true;
  const e2e::RunResult start = sandbox.run(options);
  // The same closing line as for an outside SIGTERM is expected below, but with status 1, where a
  // requested stop gives 0.
  EXPECT_EQ(start.status, 1) << start.out << start.err;
  EXPECT_TRUE(endsWith(start.err, "Can not write pid-file. Terminating...\n")) << start.err;
  EXPECT_TRUE(endsWith(start.out, "Caught SIGTERM (signal " + number(SIGTERM) + "), aborting...\n"))
      << start.out;
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  EXPECT_EQ(e2e::probeCount(sandbox), 0u);
}

TEST(Reset, EmptiesAndRemovesTheStateDirectory) {
  e2e::Sandbox sandbox;
  // A file beside the state directory, to show that a reset touches nothing else in the home
  // directory.
  e2e::writeFile(sandbox.home() + "/keep", "x");
  const e2e::RunResult first = sandbox.run({"-reset"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kResetDone);
  EXPECT_FALSE(e2e::fileExists(sandbox.stateDir()));
  EXPECT_EQ(e2e::listDirectory(sandbox.home()), std::vector<std::string>{"keep"});

  // A name beginning with a dot stays, and with it the directory.
  mkdir(sandbox.stateDir().c_str(), 0700);
  // An empty subdirectory can be removed like a file, so it is expected to be gone afterwards.
  mkdir(sandbox.state("sub").c_str(), 0700);
  e2e::writeFile(sandbox.state(".hidden"), "x");
  e2e::writeFile(sandbox.state("errors"), "x");
  const e2e::RunResult second = sandbox.run({"-reset"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kResetDone);
  EXPECT_EQ(e2e::listDirectory(sandbox.stateDir()), std::vector<std::string>{".hidden"});
}

TEST(Reset, ReportsWhatCannotBeRemoved) {
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0700);
  mkdir(sandbox.state("full").c_str(), 0700);
  // The file inside makes the removal of its directory fail with ENOTEMPTY, as the reset does not
  // descend into subdirectories. The failure is reported, but the status stays 0 and the closing
  // message still appears.
  e2e::writeFile(sandbox.state("full") + "/x", "x");
  const e2e::RunResult reset = sandbox.run({"-reset"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.err, "remove(): " + std::string(strerror(ENOTEMPTY)) + "\n");
  EXPECT_EQ(reset.out, kResetDone);
  EXPECT_TRUE(e2e::fileExists(sandbox.state("full") + "/x"));
}

// A reset leaves a running instance running; it can no longer be found.
TEST(Reset, LeavesARunningInstanceRunning) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  const e2e::RunResult reset = sandbox.run({"-reset"});
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.out, kResetDone);
  EXPECT_FALSE(e2e::fileExists(sandbox.state("kelvo.pid")));
  // Counted after the reset, so that a higher number can come only from probes made without the
  // pid file.
  const size_t probes = e2e::probeCount(sandbox);
  EXPECT_TRUE(e2e::waitFor([&] { return e2e::probeCount(sandbox) > probes; }));
  EXPECT_TRUE(e2e::isRunning(instance.pid));

  const e2e::RunResult quit = sandbox.run({"-quit"});
  EXPECT_EQ(quit.status, 1);
  EXPECT_EQ(quit.err, kNoInstance);

  // With the pid file gone, -quit cannot reach the instance, so the test signals the id it kept
  // from the start.
  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
  // On its way out the instance tries to remove the pid file that the reset already took. The
  // failure is printed ahead of the usual last line and leaves the status at 0.
  EXPECT_TRUE(endsWith(instance.out(), "Could not remove " + sandbox.state("kelvo.pid") + ": " +
                                           strerror(ENOENT) +
                                           "\n"
                                           "Caught SIGTERM (signal " +
                                           number(SIGTERM) + "), aborting...\n"))
      << instance.out();
}

}  // namespace
