// Helpers for the unit tests: a scratch directory that cleans up after
// itself, whole-file reads and writes, and a way to run code that prints
// its messages or ends the process in a child whose output is kept.
#ifndef KELVO_TESTING_SCRATCH_H
#define KELVO_TESTING_SCRATCH_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace scratch {

inline std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The names in a directory, without . and .., sorted.
inline std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  struct dirent** list = nullptr;
  const int count = scandir(path.c_str(), &list, nullptr, alphasort);
  for (int i = 0; i < count; ++i) {
    const std::string name = list[i]->d_name;
    if (name != "." && name != "..") names.push_back(name);
    std::free(list[i]);
  }
  std::free(list);
  return names;
}

struct Dir {
  std::string path;
  Dir() {
    char name[] = "/tmp/kelvo-unit-XXXXXX";
    path = mkdtemp(name);
  }
  ~Dir() {
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

struct Run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs body in a child process (so that exits, chdir and the like stay
// there) with standard output and error going to files, which are returned.
// A body that returns ends the child with status 0.
inline Run inChild(const std::function<void()>& body) {
  Dir dir;
  const std::string outPath = dir / "out";
  const std::string errPath = dir / "err";
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    body();
    std::cout.flush();
    std::fflush(nullptr);
    _exit(0);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  Run run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

}  // namespace scratch

// Skips a case that only root can run, with one line saying why; in CI
// (CI=true), which runs as root, its absence is a failure instead.
#define KELVO_UNIT_REQUIRE_ROOT(why)                                   \
  do {                                                                 \
    if (geteuid() != 0) {                                              \
      const char* ci = std::getenv("CI");                              \
      if (ci && std::string(ci) == "true") FAIL() << "root is required in CI"; \
      GTEST_SKIP() << "needs root " << why;                            \
    }                                                                  \
  } while (0)

#endif
