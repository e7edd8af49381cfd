// The state directory as a user finds it after starting kelvo, and a FIFO
// or a directory in the place of one of its files or of a log, refused by
// what opens it.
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


// Something other than a file where a state file, a log or the
// failed-probe file belongs: a FIFO would make an open wait forever for a
// second party, a directory (or a link to one) would swallow every record
// without a word. An invocation that opens the file ends at once with one
// line naming it; one that does not open it is not held up by it.

enum class InTheWay { fifo, directory, linkToDirectory };

const char* nameOf(InTheWay kind) {
  switch (kind) {
    case InTheWay::fifo: return "Fifo";
    case InTheWay::directory: return "Directory";
    case InTheWay::linkToDirectory: return "LinkToDirectory";
  }
  return "";
}

void PrintTo(InTheWay kind, std::ostream* out) { *out << nameOf(kind); }

void putInTheWay(InTheWay kind, const std::string& path) {
  unlink(path.c_str());
  switch (kind) {
    case InTheWay::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; break;
    case InTheWay::directory: ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path; break;
    case InTheWay::linkToDirectory:
      ASSERT_EQ(mkdir((path + ".d").c_str(), 0700), 0) << path;
      ASSERT_EQ(symlink((path + ".d").c_str(), path.c_str()), 0) << path;
      break;
  }
}

void takeAway(const std::string& path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  rmdir((path + ".d").c_str());
}

class FileInTheWay : public ::testing::TestWithParam<InTheWay> {};

TEST_P(FileInTheWay, EndsOnlyTheInvocationsThatOpenIt) {
  const InTheWay kind = GetParam();
  // The file's name in ~/.kelvo, or "-logfile" for a log named on the
  // command line, and the invocations that open it; every one reads tot6.
  const std::vector<std::pair<std::string, std::vector<std::string>>> opened = {
      {"tot6", {"-v", "-h", "-status", "-log", "-err", "-turn", "-quit", "-reset", "-check",
                "-report", "START"}},
      {"kelvo.pid", {"-status", "-quit", "-check", "START"}},
      {"stat", {"-status", "START"}},
      {"tot", {"-check", "START"}},
      {"run", {"-check", "START"}},
      {"history", {"-report", "START"}},
      {"log", {"-log", "-turn", "-report", "START"}},
      {"-logfile", {"-log", "-turn", "-report", "START"}},
      {"errors", {"-err", "START"}},
  };
  const std::vector<std::vector<std::string>> invocations = {
      {"-v"},     {"-h"},     {"-status"}, {"-log", "-m"}, {"-err"},   {"-turn"},
      {"-quit"},  {"-reset"}, {"-check"},  {"-report"},    {"START"}};

  // The harness finds out once whether it may isolate a run; that first
  // look is not the program's time.
  e2e::namespacesAvailable();
  int cases = 0;
  int prompt = 0;
  double slowest = 0;
  for (const auto& [file, openers] : opened) {
    for (const std::vector<std::string>& invocation : invocations) {
      const std::string& word = invocation[0];
      // A start's pid file that is a directory is the pid file's own case.
      if (file == "kelvo.pid" && word == "START" && kind != InTheWay::fifo) continue;
      SCOPED_TRACE(file + " " + word);
      e2e::Sandbox sandbox;
      const std::string config = e2e::writeQuickConfig(sandbox);
      mkdir(sandbox.stateDir().c_str(), 0700);
      // A state directory that is already set up, so that the file in the
      // way is the only thing out of the ordinary.
      e2e::writeFile(sandbox.state("tot6"), "0\n0\n");
      const std::string path =
          file == "-logfile" ? sandbox.work() + "/other.log" : sandbox.state(file);
      ASSERT_NO_FATAL_FAILURE(putInTheWay(kind, path));

      e2e::RunOptions options;
      options.timeout = 5;
      if (word == "START") options.args = {"-config", config};
      if (file == "-logfile") options.args.insert(options.args.end(), {"-logfile", path});
      if (word == "START")
        options.args.push_back("-nd");
      else
        options.args.insert(options.args.end(), invocation.begin(), invocation.end());
      const auto started = std::chrono::steady_clock::now();
      const e2e::RunResult result = sandbox.run(options);
      const double took = e2e::secondsSince(started);
      // The harness reads the pid file when it cleans up.
      takeAway(path);
      ++cases;
      slowest = std::max(slowest, took);
      prompt += took < 1 && !result.timedOut;
      EXPECT_LT(took, 1.0);
      EXPECT_EQ(sandbox.pingCalls(), "");

      const bool opens = std::find(openers.begin(), openers.end(), word) != openers.end();
      if (!opens) {
        EXPECT_FALSE(e2e::contains(result.out + result.err, path)) << result.out << result.err;
        continue;
      }
      // A directory keeps the messages it always had where one names it:
      // the preparation of the state directory's for tot6, validation's,
      // with its hint, for the logs of a start.
      std::string expected = "kelvo: " + path + " is not a regular file\n";
      if (kind != InTheWay::fifo) {
        const std::string isDirectory = path + " for writing: Is a directory\n";
        if (file == "tot6") expected = "Could not open " + isDirectory;
        if (word == "START" && (file == "log" || file == "-logfile"))
          expected = "Could not open " + isDirectory +
                     "This usually happens if you leave the logFile field empty in the "
                     "configuration file\n";
        if (word == "START" && file == "errors")
          expected = "Could not open IPv4 error log: " + isDirectory;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, expected);
    }
  }
  std::printf("%s in the way: %d of %d invocations ended within 1 s (slowest %.3f s)\n",
              nameOf(kind), prompt, cases, slowest);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileInTheWay,
                         ::testing::Values(InTheWay::fifo, InTheWay::directory,
                                           InTheWay::linkToDirectory),
                         [](const ::testing::TestParamInfo<InTheWay>& info) {
                           return std::string(nameOf(info.param));
                         });

}  // namespace
