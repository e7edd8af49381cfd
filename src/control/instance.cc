#include "control/instance.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "config/config_file.h"
#include "logs/log_files.h"
#include "platform/process.h"

namespace {

const char kStaleMessage[] = "Removing possibly stale PID-file..";

bool statusSaysDaemonized(const std::string& statFile) {
  std::ifstream status(statFile);
  std::string line;
  while (std::getline(status, line)) {
    if (line == "Daemonized") return true;
  }
  return false;
}

// Read as atoi reads it, but a text that gives no positive id, or one too
// large for an id, is refused: zero or a negative number would address a
// whole process group.
bool parsePid(const std::string& text, pid_t* pid) {
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || value <= 0 || value > INT_MAX) return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

// The pid file may outlive its instance, and the id may since have been
// given to another program; only a process running this same program is
// taken for the instance. The invoking process never is.
bool isRunningInstance(pid_t pid) {
  std::string name;
  std::string ownName;
  return pid != getpid() && processCommandName(pid, &name) &&
         processCommandName(getpid(), &ownName) && name == ownName;
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

const char* signalName(int signal) { return signal == SIGUSR1 ? "SIGUSR1" : "SIGTERM"; }

bool noInstance(bool silent) {
  if (!silent) {
    std::cerr << "There doesn't seem to be an KELVO process running." << std::endl;
    std::cerr << "Or perhaps the PID file is missing." << std::endl;
  }
  return false;
}

}  // namespace

void writePidFile(const std::string& pidFile) {
  appendToFile(pidFile, std::to_string(getpid()) + "\n");
}

std::string readPidText(const std::string& pidFile) {
  std::ifstream file(pidFile);
  std::string text;
  std::string line;
  while (std::getline(file, line)) text = line;
  return text;
}

bool signalRunningInstance(const std::string& pidFile, bool silent, int signal,
                           const std::string& statFile) {
  if (checkFile(pidFile) == FileStatus::NE) return noInstance(silent);
  if (checkFile(pidFile) == FileStatus::ENP) return noInstance(silent);

  const std::string pidText = readPidText(pidFile);
  pid_t pid = 0;
  if (!parsePid(pidText, &pid)) {
    std::cerr << "kelvo: " << pidFile << " does not hold a valid process id" << std::endl;
    std::remove(pidFile.c_str());
    return false;
  }

  if (signal == SIGUSR1 && statusSaysDaemonized(statFile)) {
    std::cout << "The currently running instance of kelvo is already detached." << std::endl;
    std::exit(1);
  }

  if (!silent) {
    std::cout << "Sending process " << pidText << " the " << signalName(signal) << " (signal "
              << signal << ")..." << std::endl;
  }

  if (!isRunningInstance(pid)) {
    if (processExists(pid)) std::cout << kStaleMessage << std::endl;
    std::remove(pidFile.c_str());
    return false;
  }
  if (kill(pid, signal) == 0) {
    if (!silent) {
      std::cout << (signal == SIGUSR1 ? "Process detached successfully... "
                                      : "Process terminated successfully...")
                << std::endl;
    }
    return true;
  }
  if (errno != ESRCH) {
    std::perror("kill");
    std::cout << kStaleMessage << std::endl;
  }
  std::remove(pidFile.c_str());
  return false;
}

void resetStateDirectory(const std::string& homedir) {
  const std::string stateDir = homedir + "/.kelvo";
  struct dirent** entries = nullptr;
  const int count = scandir(stateDir.c_str(), &entries, nullptr, alphasort);
  if (count <= 0) std::exit(0);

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
    std::exit(0);
  }
  std::perror("rmdir()");
  std::exit(1);
}
