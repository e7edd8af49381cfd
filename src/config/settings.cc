#include "config/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

const char kVersionText[] = "kelvo-1.1.5+ipv6";
const char kFallbackConfigFile[] = "/etc/kelvo.conf";

std::string stateDirectoryOf(const std::string& homedir) { return homedir + "/.kelvo"; }
std::string pidFileOf(const std::string& homedir) {
  return stateDirectoryOf(homedir) + "/kelvo.pid";
}
std::string defaultLogFile(const std::string& stateDir) { return stateDir + "/log"; }
std::string defaultErrFile(const std::string& stateDir) { return stateDir + "/errors"; }
std::string historyFileOf(const std::string& stateDir) { return stateDir + "/history"; }

Settings defaultSettings(const std::string& homedir, const std::string& startDir) {
  Settings settings;
  settings.homedir = homedir;
  settings.startDir = startDir;
  settings.stateDir = stateDirectoryOf(homedir);
  settings.pidFile = pidFileOf(homedir);
  settings.statFile = settings.stateDir + "/stat";
  settings.totFile = settings.stateDir + "/tot";
  settings.tot6File = settings.stateDir + "/tot6";
  settings.runFile = settings.stateDir + "/run";
  settings.run6File = settings.stateDir + "/run6";
  settings.historyFile = historyFileOf(settings.stateDir);
  settings.logFile = defaultLogFile(settings.stateDir);
  settings.logFile6 = settings.logFile;
  settings.errfile = defaultErrFile(settings.stateDir);
  settings.errfile6 = settings.errfile;
  return settings;
}

bool monitors(const Settings& settings, Family family) {
  const bool enabled = family == Family::ipv4 ? settings.ipv4Enabled : settings.ipv6Enabled;
  return enabled && allows(settings.family, family);
}

std::string absolutePath(const std::string& name, const std::string& homedir,
                         const std::string& startDir) {
  if (name.empty()) return name;
  std::string result = name;
  if (result[0] != '.' && result[0] != '/' && result[0] != '~') result = startDir + "/" + result;
  if (result[0] == '.') {
    if (result.size() >= 2 && result[1] == '/') return startDir + "/" + result.substr(2);
    return result;
  }
  if (result[0] == '~') return homedir + result.substr(1);
  return result;
}

void makeFileNamesAbsolute(Settings& s) {
  for (std::string* name :
       {&s.htmlFile, &s.logFile, &s.errfile, &s.errfile6, &s.htmlFile6, &s.logFile6,
        &s.metricsFile})
    *name = absolutePath(*name, s.homedir, s.startDir);
}

std::string homeDirectory(bool* fromPasswordDatabase) {
  const char* home = std::getenv("HOME");
  if (fromPasswordDatabase) *fromPasswordDatabase = !home;
  if (home) return home;
  const struct passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

bool currentDirectory(std::string* directory, Failure* failure) {
  long size = pathconf(".", _PC_PATH_MAX);
  if (size <= 0) size = 4096;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (!getcwd(buffer.data(), buffer.size())) {
    *failure = {"Could not obtain Current Working Directory...\n", "getcwd()", errno};
    return false;
  }
  *directory = buffer.data();
  return true;
}
