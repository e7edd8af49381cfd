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
    FILE* existing = std::fopen(s.tot6File.c_str(), "r");
    if (!existing) return makeTot6(s.tot6File, failure);
    std::fclose(existing);
    return true;
  }
  // A failure here shows up as the failure to write the first file below.
  mkdir(s.stateDir.c_str(), 0700);
  // An empty line creates the default log; only a failed open counts.
  FILE* log = std::fopen(s.logFile.c_str(), "a");
  if (!log) return cannotOpen(s.logFile, failure);
  std::fputs("\n", log);
  std::fclose(log);
  if (!appendNewCounters(s.totFile)) return cannotOpen(s.totFile, failure);
  if (!appendFirstRunStatus(s.statFile)) return cannotOpen(s.statFile, failure);
  return makeTot6(s.tot6File, failure);
}

bool resetStateDirectory(const std::string& homedir) {
  const std::string stateDir = stateDirectoryOf(homedir);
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
