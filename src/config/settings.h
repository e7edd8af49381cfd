// The one record of a run's configuration, the paths of the state
// directory, and the path rules every file-name setting passes through.
#ifndef KELVO_CONFIG_SETTINGS_H
#define KELVO_CONFIG_SETTINGS_H

#include <string>

#include "base/messages.h"

// The program's version text, printed by -v and written into HTML headers.
extern const char kVersionText[];

// The place searched for the configuration file when the system-wide one
// (kSystemConfigFile) is missing.
extern const char kFallbackConfigFile[];  // "/etc/kelvo.conf"

enum class Family { ipv4, ipv6 };

// Which families a run is limited to by -4 and -6.
enum class FamilyChoice { both, ipv4, ipv6 };

// Whether a choice leaves the family in.
inline bool allows(FamilyChoice choice, Family family) {
  return choice == FamilyChoice::both ||
         (choice == FamilyChoice::ipv4) == (family == Family::ipv4);
}

struct Settings {
  // Context, composed once at start-up from the home directory.
  std::string homedir;
  std::string stateDir;
  std::string startDir;
  std::string pidFile;
  std::string statFile;
  std::string totFile;
  std::string tot6File;
  std::string runFile;   // the current run of IPv4, read by -check
  std::string run6File;  // the same for IPv6
  std::string historyFile;

  // Targets, timing and switches.
  std::string ip;
  std::string fbip;
  std::string ip6;
  std::string fbip6;
  std::string iface;
  std::string pint = "1.0";
  std::string pwait;  // seconds to wait for each reply; empty: the program's own wait
  double pintValue = 1.0;
  int interval = 10;
  int dinterval = 6;
  bool daemonize = true;
  bool nobeep = false;
  bool silent = false;
  bool quiet = false;   // a foreground instance prints only changes of state
  bool syslog = false;  // changes of state also go to the system log
  FamilyChoice family = FamilyChoice::both;

  // Output files.
  std::string logFile;
  std::string logFile6;
  std::string htmlFile;
  std::string htmlFile6;
  std::string errfile;
  std::string errfile6;
  std::string metricsFile;  // for Prometheus; empty: none

  // Hooks run through the shell on each change of state.
  std::string cmd4dn;
  std::string cmd4up;
  std::string cmd6dn;
  std::string cmd6up;

  // Settled by validation.
  bool ipv4Enabled = true;
  bool ipv6Enabled = false;
  bool htmlEnabled = false;

  // What -report and -export are asked for, as the words gave it: the
  // period bounds and grouping, the page to write and the export format.
  std::string reportSince;
  std::string reportUntil;
  std::string reportBy;
  std::string reportHtml;
  std::string exportFormat;
};

// Every path inside the state directory is composed here and nowhere else.
std::string stateDirectoryOf(const std::string& homedir);
std::string pidFileOf(const std::string& homedir);
std::string defaultLogFile(const std::string& stateDir);
std::string defaultErrFile(const std::string& stateDir);
std::string historyFileOf(const std::string& stateDir);

// A Settings record with every default, its paths composed from homedir.
Settings defaultSettings(const std::string& homedir, const std::string& startDir);

// Whether the run checks the family: enabled by validation and not left
// out by -4 or -6.
bool monitors(const Settings& settings, Family family);

// Makes a file-name setting absolute against homedir and startDir; never
// touches the file system.
std::string absolutePath(const std::string& name, const std::string& homedir,
                         const std::string& startDir);

// Resolves htmlFile, logFile, errfile, errfile6, htmlFile6, logFile6,
// metricsFile, in that order.
void makeFileNamesAbsolute(Settings& settings);

// HOME, or when HOME is not set the password database's home directory of
// the real user id (then *fromPasswordDatabase, when given, is set). Empty
// when neither gives one.
std::string homeDirectory(bool* fromPasswordDatabase = nullptr);

// The working directory; false with the refusal when it cannot be had.
bool currentDirectory(std::string* directory, Failure* failure);

#endif
