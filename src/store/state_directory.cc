#include "store/state_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/files.h"
#include "store/counter_file.h"
#include "store/status_file.h"

namespace {

// tot6 is created (emptied when present) rather than appended to, and its
// failure names the system's reason.
bool makeTot6(const std::string& tot6File, Failure* failure) {
  if (createNewCounters(tot6File)) return true;
  failure->text =
      "Could not open " + tot6File + " for writing: " + std::strerror(errno) + "\n";
  return false;
}

bool cannotOpen(const std::string& path, Failure* failure) {
  failure->text = "Could not open " + path + " for writing. Aborting..\n";
  return false;
}

}  // namespace

bool prepareStateDirectory(const Settings& s, Failure* failure) {
  if (chdir(s.stateDir.c_str()) == 0) {
    FILE* existing = openRegularStream(s.tot6File, "r");
    if (!existing) return makeTot6(s.tot6File, failure);
    std::fclose(existing);
    return true;
  }
  // A failure here shows up as the failure to write the first file below.
  mkdir(s.stateDir.c_str(), 0700);
  // An empty line creates the default log; only a failed open counts.
  FILE* log = openRegularStream(s.logFile, "a");
  if (!log) return cannotOpen(s.logFile, failure);
  std::fputs("\n", log);
  std::fclose(log);
  if (!appendNewCounters(s.totFile)) return cannotOpen(s.totFile, failure);
  if (!appendFirstRunStatus(s.statFile)) return cannotOpen(s.statFile, failure);
  return makeTot6(s.tot6File, failure);
}

bool resetStateDirectory(const std::string& homedir) {
  const std::string stateDir = stateDirectoryOf(homedir);
  struct stat info;
  if (lstat(stateDir.c_str(), &info) == 0) {
    const char* refusal = nullptr;
    if (S_ISLNK(info.st_mode))
      refusal = " is a symbolic link; -reset leaves it alone";
    else if (info.st_uid != getuid())
      refusal = " is not yours; -reset leaves it alone";
    if (refusal) {
      std::cerr << "kelvo: " << stateDir << refusal << std::endl;
      return false;
    }
  }
  struct dirent** entries = nullptr;
  const int count = scandir(stateDir.c_str(), &entries, nullptr, alphasort);
  if (count <= 0) return true;

  for (int i = 0; i < count; ++i) {
    const std::string name = entries[i]->d_name;
    std::free(entries[i]);
    if (name[0] == '.') continue;
    const std::string path = stateDir + "/" + name;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) std::perror("remove()");
  }
  std::free(entries);

  // A name beginning with a dot is left in place, and with it the directory.
  if (rmdir(stateDir.c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST) {
    std::cout << "KELVO is now in out-of-the-box-state (note that eventual configuration files "
                 "are left untouched)"
              << std::endl;
    return true;
  }
  std::perror("rmdir()");
  return false;
}

bool refuseIrregularFiles(const Settings& s, std::string* error) {
  for (const std::string* path :
       {&s.pidFile, &s.statFile, &s.totFile, &s.tot6File, &s.logFile, &s.logFile6, &s.htmlFile,
        &s.htmlFile6, &s.errfile, &s.errfile6, &s.historyFile, &s.runFile, &s.run6File,
        &s.metricsFile}) {
    struct stat info;
    // A directory blocks nothing and has its own refusals with their hints.
    if (path->empty() || stat(path->c_str(), &info) != 0 || S_ISREG(info.st_mode) ||
        S_ISDIR(info.st_mode))
      continue;
    *error = "kelvo: " + *path + " is not a regular file\n";
    return false;
  }
  return true;
}
