/*
 * Makes the state directory with its first files, empties and removes it on a reset, and refuses
 * paths that are not regular files. Preparing has two courses: an existing directory is entered
 * and at most gains tot6, while a new one is filled file by file without being entered. A reset
 * asks mayReset before it removes anything. Whenever a function here returns false, it has filled
 * in the Failure for the caller to report.
 */
#include "store/state_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "store/counter_file.h"
#include "store/status_file.h"

namespace {

// tot6 is created (emptied when present) rather than appended to, and its
// failure names the system's reason.
bool makeTot6(const std::string& tot6File, Failure* failure) {
  if (createNewCounters(tot6File)) return true;
  // errno still has to be the one createNewCounters left, so put no other call between its failure
  // and this text.
  failure->text =
      "Could not open " + tot6File + " for writing: " + std::strerror(errno) + "\n";
  return false;
}

bool cannotOpen(const std::string& path, Failure* failure) {
  failure->text = "Could not open " + path + " for writing. Aborting..\n";
  return false;
}

}  // namespace

bool prepareStateDirectory(const std::string& stateDir, const std::string& logFile,
                           const std::string& totFile, const std::string& statFile,
                           const std::string& tot6File, Failure* failure) {
  // chdir doubles as the test for an existing directory. When it fails, for whatever reason, the
  // first-run steps follow and the working directory stays as it was.
  if (chdir(stateDir.c_str()) == 0) {
    // Opened only to learn whether it can be read; the contents are not checked. makeTot6 empties
    // the file, so running it without this test would wipe the counters at each start.
    FILE* existing = openRegularStream(tot6File, "r");
    if (!existing) return makeTot6(tot6File, failure);
    std::fclose(existing);
    return true;
  }
  // A failure here shows up as the failure to write the first file below.
  mkdir(stateDir.c_str(), 0700);
  // An empty line creates the default log; only a failed open counts.
  FILE* log = openRegularStream(logFile, "a");
  if (!log) return cannotOpen(logFile, failure);
  std::fputs("\n", log);
  std::fclose(log);
  if (!appendNewCounters(totFile)) return cannotOpen(totFile, failure);
  if (!appendFirstRunStatus(statFile)) return cannotOpen(statFile, failure);
  return makeTot6(tot6File, failure);
}

bool mayReset(const std::string& stateDir, Failure* failure) {
  struct stat info;
  // lstat looks at the link itself; stat would follow it, and the symbolic link test below could
  // not match.
  if (lstat(stateDir.c_str(), &info) != 0) return true;
  const char* refusal = nullptr;
  if (S_ISLNK(info.st_mode))
    refusal = " is a symbolic link; -reset leaves it alone";
  else if (info.st_uid != getuid())
    refusal = " is not yours; -reset leaves it alone";
  if (!refusal) return true;
  *failure = {"kelvo: " + stateDir + refusal + "\n", nullptr, 0};
  return false;
}

bool resetStateDirectory(const std::string& stateDir, std::vector<Failure>* notes,
                         Failure* failure) {
  if (!mayReset(stateDir, failure)) return false;
  struct dirent** entries = nullptr;
  const int count = scandir(stateDir.c_str(), &entries, nullptr, alphasort);
  // mayReset lets a missing directory pass, and scandir then returns -1: there is nothing to
  // remove, which counts as success.
  if (count <= 0) return true;

  for (int i = 0; i < count; ++i) {
    // The name is copied because the entry, allocated by scandir, is freed on the next line,
    // before any continue can skip it.
    const std::string name = entries[i]->d_name;
    std::free(entries[i]);
    // This also passes over "." and "..", which scandir lists.
    if (name[0] == '.') continue;
    const std::string path = stateDir + "/" + name;
    // remove() takes files and empty directories; a subdirectory with contents fails and is noted.
    // ENOENT means the entry has gone meanwhile, which is what was wanted.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
      notes->push_back({"", "remove()", errno});
  }
  std::free(entries);

  // A name beginning with a dot is left in place, and with it the directory.
  if (rmdir(stateDir.c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST) return true;
  *failure = {"", "rmdir()", errno};
  return false;
}

namespace {

bool refuseIrregular(const std::vector<std::string>& paths, bool directoriesToo,
                     Failure* failure) {
  for (const std::string& path : paths) {
    struct stat info;
    // info is valid only after stat succeeds, so the mode tests come last. Empty and missing paths
    // pass, and so does a link that leads nowhere, since stat follows it and fails.
    if (path.empty() || stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) ||
        (S_ISDIR(info.st_mode) && !directoriesToo))
      continue;
    *failure = {"kelvo: " + path + " is not a regular file\n", nullptr, 0};
    return false;
  }
  return true;
}

}  // namespace

bool refuseNonFiles(const std::vector<std::string>& paths, Failure* failure) {
  return refuseIrregular(paths, true, failure);
}

bool refuseSpecialFiles(const std::vector<std::string>& paths, Failure* failure) {
  return refuseIrregular(paths, false, failure);
}
