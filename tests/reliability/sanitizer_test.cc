// The sanitizer build's reports reach their folder also from a process in
// the background, whose standard error leads to the null device: through
// the options compiled into the program, and through those that
// `make check-asan` gives the tests and the harness hands on to kelvo. A
// program made for the check commits an undefined behaviour there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The options with their log_path (if any) replaced by path.
std::string withLogPath(const std::string& options, const std::string& path) {
  std::string result;
  size_t begin = 0;
  while (begin <= options.size()) {
    size_t end = options.find(':', begin);
    if (end == std::string::npos) end = options.size();
    const std::string option = options.substr(begin, end - begin);
    if (!option.empty() && option.rfind("log_path=", 0) != 0) result += option + ":";
    begin = end + 1;
  }
  return result + "log_path=" + path;
}

// Runs the program with the environment given and its standard streams
// on the null device; its exit status.
int runQuietly(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The whole text of the reports in folder.
std::string reportsIn(const std::string& folder) {
  std::string text;
  for (const std::string& name : e2e::listDirectory(folder))
    text += e2e::readFile(folder + "/" + name);
  return text;
}

struct Way {
  const char* name;
  bool fromEnvironment;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class SanitizerReports : public ::testing::TestWithParam<Way> {};

TEST_P(SanitizerReports, ReachTheirFolderFromTheBackground) {
  const Way& way = GetParam();
  e2e::Sandbox sandbox;
  e2e::RunOptions options;
  std::string folder = KELVO_SELF_CHECK_REPORTS;
  if (way.fromEnvironment) {
    const char* given = std::getenv("UBSAN_OPTIONS");
    if (!given || !*given) GTEST_SKIP() << "UBSAN_OPTIONS comes from make check-asan";
    // What kelvo gets from the harness, as it is.
    const std::vector<std::string> kelvos = sandbox.environment(options);
    EXPECT_NE(std::find(kelvos.begin(), kelvos.end(), std::string("UBSAN_OPTIONS=") + given),
              kelvos.end());
    // The same options with the reports sent to a folder of this check, so
    // that the suite's own stays empty.
    folder = sandbox.root() + "/reports";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    options.env["UBSAN_OPTIONS"] = withLogPath(given, folder + "/ubsan");
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      options.env["ASAN_OPTIONS"] = withLogPath(asan, folder + "/asan");
  } else {
    options.env["UBSAN_OPTIONS"] = std::nullopt;
    options.env["ASAN_OPTIONS"] = std::nullopt;
    for (const std::string& name : e2e::listDirectory(folder))
      std::remove((folder + "/" + name).c_str());
  }
  const std::string pidFile = sandbox.work() + "/pid";
  const std::string wentOn = sandbox.work() + "/went-on";
  ASSERT_EQ(runQuietly({KELVO_UNDEFINED_IN_BACKGROUND, pidFile, wentOn},
                       sandbox.environment(options)),
            0);
  ASSERT_TRUE(e2e::waitFor([&] { return e2e::contains(reportsIn(folder), "SUMMARY: "); }, 10))
      << "no report in " << folder;
  ASSERT_TRUE(e2e::waitFor([&] { return !e2e::readFile(pidFile).empty(); }, 10));
  const pid_t background = std::atoi(e2e::readFile(pidFile).c_str());
  ASSERT_GT(background, 0);
  // It halts at the report.
  EXPECT_TRUE(e2e::waitFor([&] { return !e2e::isRunning(background); }, 10));
  EXPECT_FALSE(e2e::fileExists(wentOn));
  const std::string report = reportsIn(folder);
  EXPECT_TRUE(e2e::contains(report, "runtime error: signed integer overflow")) << report;
  if (!way.fromEnvironment)
    for (const std::string& name : e2e::listDirectory(folder))
      std::remove((folder + "/" + name).c_str());
  std::printf("%s: the report of a background process reached %s\n", way.name, folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SanitizerReports,
    ::testing::Values(Way{"CompiledIn", false}, Way{"FromTheEnvironment", true}),
    [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
