// The one record of a run's configuration, and the path rules every
// file-name setting passes through.
#ifndef KELVO_CONFIG_SETTINGS_H
#define KELVO_CONFIG_SETTINGS_H

#include <string>

// The program's version text, printed by -v and written into HTML headers.
extern const char kVersionText[];

// The two places searched for the system-wide configuration file.
extern const char kConfigPath[];          // "/usr/local/etc/kelvo.conf"
extern const char kFallbackConfigPath[];  // "/etc/kelvo.conf"

struct Settings {
  // Context, composed once at start-up from the home directory.
  std::string homedir;
  std::string stateDir;
  std::string startDir;
  std::string pidFile;
  std::string statFile;
  std::string totFile;
  std::string tot6File;

  // Targets, timing and switches.
  std::string ip;
  std::string fbip;
  std::string ip6;
  std::string fbip6;
  std::string iface;
  std::string pint = "1.0";
  double pintValue = 1.0;
  int interval = 10;
  int dinterval = 6;
  bool daemonize = true;
  bool nobeep = false;
  bool silent = false;
  int family = 0;  // 0 both, 4 IPv4 only, 6 IPv6 only

  // Output files.
  std::string logFile;
  std::string logFile6;
  std::string htmlFile;
  std::string htmlFile6;
  std::string errfile;
  std::string errfile6;

  // Hooks run through the shell on each change of state.
  std::string cmd4dn;
  std::string cmd4up;
  std::string cmd6dn;
  std::string cmd6up;

  // Settled by validation.
  bool ipv4Enabled = true;
  bool ipv6Enabled = false;
  bool htmlEnabled = false;
};

// A Settings record with every default, its paths composed from homedir.
Settings defaultSettings(const std::string& homedir, const std::string& startDir);

// The defaults of the plain log and failed-probe names: stateDir + "/log"
// and stateDir + "/errors".
std::string defaultLogFile(const std::string& stateDir);
std::string defaultErrFile(const std::string& stateDir);

// Makes a file-name setting absolute against homedir and startDir; never
// touches the file system.
std::string absolutePath(const std::string& name, const std::string& homedir,
                         const std::string& startDir);

// Resolves htmlFile, logFile, errfile, errfile6, htmlFile6, logFile6, in
// that order.
void makeFileNamesAbsolute(Settings& settings);

// HOME, or when HOME is not set the password database's home directory of
// the real user id (then *fromPasswordDatabase, when given, is set). Empty
// when neither gives one.
std::string homeDirectory(bool* fromPasswordDatabase = nullptr);

// The working directory; ends the process with status 1 when it cannot be
// obtained.
std::string currentDirectory();

#endif
