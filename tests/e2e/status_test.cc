// The status report of a running instance, read from its files.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "instance_helpers.h"

namespace {

// The instance must be up before the report is asked for, so ASSERT_GT ends the test here if the
// start gave no process id; nothing below would have an instance to compare with or to signal.
TEST(Status, ReportsARunningInstanceFromItsFiles) {
  KELVO_REQUIRE_LOW_PINT();
  e2e::Sandbox sandbox;
  const e2e::Process instance =
      e2e::startForegroundInstance(sandbox, e2e::writeQuickConfig(sandbox));
  ASSERT_GT(instance.pid, 0) << instance.out() << instance.err();

  const e2e::RunResult status = sandbox.run({"-status"});
  EXPECT_EQ(status.status, 0);
  const std::string expected = "KELVO is running with PID: " + std::to_string(instance.pid) +
                               "\n"
                               "Connection is currently: UP\n"
                               "Since: Has not been down\n"
                               "Using ip: 127.0.0.1\n"
                               "Using interval: 1\n"
                               "Using dinterval: 1\n"
                               "Logging to: " +
                               sandbox.state("log") +
                               "\n"
                               "HTML duplicating to: \n";
  // Only the beginning is compared, because more lines may follow, as the IPv6 address does in the
  // next test. A report shorter than expected fails the comparison too, since substr then yields
  // all of it.
  EXPECT_EQ(status.out.substr(0, expected.size()), expected) << status.out;
  // The signal comes after the report has been read, since the shutdown removes the pid file.
  e2e::signalOwn(instance.pid, SIGTERM);
  EXPECT_EQ(e2e::waitExit(instance.pid, 5), 0);
}

// The report reads the files only; whatever they hold is shown.
TEST(Status, ShowsTheLastPidLineAndAShortStatusFile) {
  e2e::Sandbox sandbox;
  // No instance starts in this test, so the state directory has to be made before files can be
  // written into it.
  mkdir(sandbox.stateDir().c_str(), 0700);
  e2e::writeFile(sandbox.state("kelvo.pid"), "100\n200\n");
  // The report goes by line position: state, since, an empty third line that is not shown,
  // address, interval, dinterval, log, an empty HTML line, and the IPv6 address. The last line
  // counts although no newline ends it.
  e2e::writeFile(sandbox.state("stat"), "IPv6: DOWN\nT\n\n127.0.0.1\n1\n1\n/l\n\n::1");
  const e2e::RunResult status = sandbox.run({"-status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "KELVO is running with PID: 200\n"
            "Connection is currently: IPv6: DOWN\n"
            "Since: T\n"
            "Using ip: 127.0.0.1\n"
            "Using interval: 1\n"
            "Using dinterval: 1\n"
            "Logging to: /l\n"
            "HTML duplicating to: \n"
            "Using IPv6 ip: ::1\n");
}

// Root is needed for the second run, whose child changes to another user id.
TEST(Status, WithoutAnInstanceNamesTheUser) {
  KELVO_REQUIRE_ROOT();
  e2e::Sandbox sandbox;
  const e2e::RunResult named = sandbox.run({"-status"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "User 'tester' does not own a running KELVO process.\n");

  // Without LOGNAME, and for a user id the password database does not know.
  uid_t unknown = 54321;
  while (getpwuid(unknown)) ++unknown;
  e2e::Sandbox stranger;
  // The child no longer runs as the owner of this home directory, so the directory is opened to
  // other users.
  chmod(stranger.home().c_str(), 0777);
  e2e::RunOptions options;
  options.args = {"-status"};
  options.env["LOGNAME"] = std::nullopt;
  // This runs in the child, so the test itself keeps its root rights. A failed setuid ends the
  // child with 125, which the status check below reports instead of a report made as root.
  options.inChild = [unknown] {
    if (setuid(unknown) != 0) _exit(125);
  };
  const e2e::RunResult numeric = stranger.run(options);
  EXPECT_EQ(numeric.status, 0) << numeric.out << numeric.err;
  // With neither source of a name, the number itself is shown, '54321' if that id is free.
  EXPECT_EQ(numeric.out,
            "User '" + std::to_string(unknown) + "' does not own a running KELVO process.\n");
}

}  // namespace
