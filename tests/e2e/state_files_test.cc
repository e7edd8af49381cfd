// The state directory as a user finds it after starting kelvo, and a FIFO
// in the place of one of its files or of a log, refused at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::readFile;

void expectFreshStateDirectory(const e2e::Sandbox& sandbox, const std::string& what) {
  struct stat info;
  ASSERT_EQ(stat(sandbox.stateDir().c_str(), &info), 0) << what;
  EXPECT_TRUE(S_ISDIR(info.st_mode)) << what;
  EXPECT_EQ(info.st_mode & 07777, 0700u) << what;
  EXPECT_EQ(readFile(sandbox.state("log")), "\n") << what;
  EXPECT_EQ(readFile(sandbox.state("tot")), "0\n0\n") << what;
  EXPECT_EQ(readFile(sandbox.state("tot6")), "0\n0\n") << what;
  EXPECT_EQ(readFile(sandbox.state("stat")), "UP\nJUSTSTARTED\n") << what;
}

TEST(StateDirectory, FirstRunCreatesItEvenWhenTheRunStops) {
  const std::vector<std::vector<std::string>> runs = {{"-v"}, {"-nd"}};
  for (const auto& args : runs) {
    e2e::Sandbox sandbox;
    const e2e::RunResult result = sandbox.run(args);
    EXPECT_FALSE(result.timedOut) << args[0];
    expectFreshStateDirectory(sandbox, args[0]);
  }
}

TEST(StateDirectory, NoConfigurationAtAllStillLeavesTheDirectory) {
  e2e::Sandbox sandbox;
  const e2e::RunResult result = sandbox.run(std::vector<std::string>{});
  EXPECT_EQ(result.status, 1);
  expectFreshStateDirectory(sandbox, "no arguments");
}

TEST(StateDirectory, ExistingDirectoryOnlyGetsAMissingTot6) {
  e2e::Sandbox sandbox;
  mkdir(sandbox.stateDir().c_str(), 0755);
  e2e::writeFile(sandbox.state("tot"), "5\n300\n");
  const e2e::RunResult result = sandbox.run(std::vector<std::string>{"-v"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(readFile(sandbox.state("tot6")), "0\n0\n");
  EXPECT_EQ(readFile(sandbox.state("tot")), "5\n300\n");
  EXPECT_FALSE(e2e::fileExists(sandbox.state("stat")));
  EXPECT_FALSE(e2e::fileExists(sandbox.state("log")));
  struct stat info;
  ASSERT_EQ(stat(sandbox.stateDir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(StateDirectory, StateDirectoryThatCannotBeMadeEndsTheRun) {
  e2e::Sandbox sandbox;
  e2e::writeFile(sandbox.stateDir(), "not a directory\n");
  const e2e::RunResult result = sandbox.run(std::vector<std::string>{"-v"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Could not open " + sandbox.state("log") + " for writing. Aborting..\n");
}

TEST(StatusFile, StartSnapshotOfAForegroundRun) {
  e2e::Sandbox sandbox;
  sandbox.installFakePing();
  const std::string config = sandbox.writeConfig(
      "ip=127.0.0.1\nip6=::1\ninterval=7\ndinterval=5\nhtmlFile6=" + sandbox.work() +
      "/log6.html\n");
  const e2e::Process process = sandbox.start({"-config", config, "-nd", "-4"});
  const std::string statFile = sandbox.state("stat");
  ASSERT_TRUE(e2e::waitFor(
      [&] { return readFile(statFile).find("Foreground\n") != std::string::npos; }))
      << process.out() << process.err();
  // Family 4: the IPv6 lines stay empty although IPv6 names are set.
  EXPECT_EQ(readFile(statFile), "UP\nHas not been down\n\n127.0.0.1\n7\n5\n" +
                                    sandbox.state("log") + "\n\n\n\n\nForeground\n");
  EXPECT_NE(process.out().find("Staying in foreground..\n"), std::string::npos)
      << process.out();
  // The counters of earlier runs are not touched by a start.
  EXPECT_EQ(readFile(sandbox.state("tot")), "0\n0\n");
}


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
    const auto started = std::chrono::steady_clock::now();
    const e2e::RunResult result = sandbox.run(options);
    const double took = e2e::secondsSince(started);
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

}  // namespace
