/*
 * Builds the default settings record, resolves file names and turns setting texts into numbers.
 * defaultSettings stores the home and start directories in the record, and makeFileNamesAbsolute
 * later resolves against those stored copies. Numbers such as pint and the quality window stay as
 * text and are converted on each call, so there is no second copy to keep in step.
 */
#include "config/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

const char kVersionText[] = "kelvo-1.1.5+ipv6";

// A common field takes precedence; otherwise perFamily must be set, since a null member pointer
// cannot be followed. The reference points into settings, so assigning to it changes the record.
std::string& textOf(Settings& settings, const TextField& field) {
  if (field.common) return settings.*field.common;
  return settings.of(field.family).*field.perFamily;
}

double pintValue(const Settings& settings) {
  // Values with letters are refused where they are read, so strtod sees no
  // locale-dependent words such as "inf"; the process never leaves the C
  // locale.
  return std::strtod(settings.pint.c_str(), nullptr);
}

// The limit of five characters keeps atoi from overflowing, as the largest input is 99999. Signs
// and blanks are refused; leading zeros pass, so "00300" is 300.
bool validQualityWindow(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int seconds = std::atoi(text.c_str());
  return seconds >= kShortestQualityWindow && seconds <= kLongestQualityWindow;
}

int qualityWindowSeconds(const Settings& settings) {
  if (!validQualityWindow(settings.qualityWindow)) return kDefaultQualityWindow;
  return std::atoi(settings.qualityWindow.c_str());
}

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
  settings.historyFile = historyFileOf(settings.stateDir);
  settings.causeFile = settings.stateDir + "/causes";
  // The families share the log and the failed-probe file until told apart.
  static const char* const kCounterNames[] = {"/tot", "/tot6"};
  static const char* const kRunNames[] = {"/run", "/run6"};
  // With home "/h" both families log to "/h/.kelvo/log", but count in "/h/.kelvo/tot" and
  // "/h/.kelvo/tot6". The enabled flag keeps the value startingConfig gave it.
  for (const Family family : kFamilies) {
    FamilyConfig& f = settings.of(family);
    f.family = family;
    f.logFile = defaultLogFile(settings.stateDir);
    f.errfile = defaultErrFile(settings.stateDir);
    f.counterFile = settings.stateDir + kCounterNames[indexOf(family)];
    f.runFile = settings.stateDir + kRunNames[indexOf(family)];
  }
  return settings;
}

bool monitors(const Settings& settings, Family family) {
  return settings.of(family).enabled && allows(settings.family, family);
}

std::string absolutePath(const std::string& name, const std::string& homedir,
                         const std::string& startDir) {
  // An empty name means no file for settings such as metricsFile; it must not turn into the start
  // directory.
  if (name.empty()) return name;
  std::string result = name;
  // With start directory "/w", both "a.log" and "./a.log" become "/w/a.log"; with home "/h",
  // "~/a.log" becomes "/h/a.log".
  if (result[0] != '.' && result[0] != '/' && result[0] != '~') result = startDir + "/" + result;
  if (result[0] == '.') {
    if (result.size() >= 2 && result[1] == '/') return startDir + "/" + result.substr(2);
    return result;
  }
  if (result[0] == '~') return homedir + result.substr(1);
  return result;
}

void makeFileNamesAbsolute(Settings& s) {
  FamilyConfig& v4 = s.of(Family::ipv4);
  FamilyConfig& v6 = s.of(Family::ipv6);
  for (std::string* name : {&v4.htmlFile, &v4.logFile, &v4.errfile, &v6.errfile, &v6.htmlFile,
                            &v6.logFile, &s.metricsFile})
    *name = absolutePath(*name, s.homedir, s.startDir);
}

std::string homeDirectory(bool* fromPasswordDatabase) {
  const char* home = std::getenv("HOME");
  // A HOME that is set but empty counts as set: the result is empty and the flag is false.
  if (fromPasswordDatabase) *fromPasswordDatabase = !home;
  if (home) return home;
  const struct passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

bool currentDirectory(std::string* directory, Failure* failure) {
  long size = pathconf(".", _PC_PATH_MAX);
  // pathconf gives -1 when there is no fixed limit or on an error, which cannot serve as a buffer
  // size.
  if (size <= 0) size = 4096;
  std::vector<char> buffer(static_cast<size_t>(size));
  // Also fails when the path does not fit the buffer. errno is stored at once, and *directory is
  // left as it was.
  if (!getcwd(buffer.data(), buffer.size())) {
    *failure = {"Could not obtain Current Working Directory...\n", "getcwd()", errno};
    return false;
  }
  *directory = buffer.data();
  return true;
}
