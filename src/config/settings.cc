#include "config/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

const char kVersionText[] = "kelvo-1.1.5+ipv6";
const char kConfigPath[] = "/usr/local/etc/kelvo.conf";
const char kFallbackConfigPath[] = "/etc/kelvo.conf";

std::string defaultLogFile(const std::string& stateDir) { return stateDir + "/log"; }
std::string defaultErrFile(const std::string& stateDir) { return stateDir + "/errors"; }

Settings defaultSettings(const std::string& homedir, const std::string& startDir) {
  Settings settings;
  settings.homedir = homedir;
  settings.startDir = startDir;
  settings.stateDir = homedir + "/.kelvo";
  settings.pidFile = settings.stateDir + "/kelvo.pid";
  settings.statFile = settings.stateDir + "/stat";
  settings.totFile = settings.stateDir + "/tot";
  settings.tot6File = settings.stateDir + "/tot6";
  settings.logFile = defaultLogFile(settings.stateDir);
  settings.logFile6 = settings.logFile;
  settings.errfile = defaultErrFile(settings.stateDir);
  settings.errfile6 = settings.errfile;
  return settings;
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
       {&s.htmlFile, &s.logFile, &s.errfile, &s.errfile6, &s.htmlFile6, &s.logFile6})
    *name = absolutePath(*name, s.homedir, s.startDir);
}

std::string homeDirectory(bool* fromPasswordDatabase) {
  const char* home = std::getenv("HOME");
  if (fromPasswordDatabase) *fromPasswordDatabase = !home;
  if (home) return home;
  const struct passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string currentDirectory() {
  long size = pathconf(".", _PC_PATH_MAX);
  if (size <= 0) size = 4096;
  std::vector<char> buffer(static_cast<size_t>(size));
  if (!getcwd(buffer.data(), buffer.size())) {
    std::cout << "Could not obtain Current Working Directory..." << std::endl;
    std::perror("getcwd()");
    std::exit(1);
  }
  return buffer.data();
}
