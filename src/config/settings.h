// The one record of a run's configuration, the paths of the state
// directory, and the path rules every file-name setting passes through.
#ifndef KELVO_CONFIG_SETTINGS_H
#define KELVO_CONFIG_SETTINGS_H

#include <string>

#include "base/messages.h"
#include "config/family.h"

// The program's version text, printed by -v and written into HTML headers.
extern const char kVersionText[];

// Which families a run is limited to by -4 and -6.
enum class FamilyChoice { both, ipv4, ipv6 };

// Whether a choice leaves the family in.
inline bool allows(FamilyChoice choice, Family family) {
  static const FamilyChoice kOnly[] = {FamilyChoice::ipv4, FamilyChoice::ipv6};
  return choice == FamilyChoice::both || choice == kOnly[indexOf(family)];
}

// Everything one family's checks use and write; the configuration keys
// each field comes from are named beside it (IPv4's, then IPv6's).
struct FamilyConfig {
  Family family = Family::ipv4;
  std::string target;       // ip, ip6
  std::string fallback;     // fbip, fbip6
  std::string logFile;      // logFile, logFile6
  std::string htmlFile;     // htmlFile, htmlFile6
  std::string errfile;      // errfile, errfile6: the failed-probe file
  std::string counterFile;  // ~/.kelvo/tot, tot6
  std::string runFile;      // ~/.kelvo/run, run6: the current run, for -check
  std::string downHook;     // cmd4dn, cmd6dn
  std::string upHook;       // cmd4up, cmd6up
  // gateway, gateway6: the gateway asked when a drop is confirmed, to tell
  // where the fault lies: auto (the routing table's), none or an address.
  std::string gateway = "auto";
  bool enabled = false;     // settled by validation: the family has a target
};

// A family's record before anything is read: IPv4 counts as enabled
// until validation says otherwise, IPv6 not.
inline FamilyConfig startingConfig(Family family) {
  static const bool kEnabled[] = {true, false};
  FamilyConfig config;
  config.family = family;
  config.enabled = kEnabled[indexOf(family)];
  return config;
}

struct Settings {
  // Context, composed once at start-up from the home directory.
  std::string homedir;
  std::string stateDir;
  std::string startDir;
  std::string pidFile;
  std::string statFile;
  std::string historyFile;
  std::string causeFile;  // the counters by cause

  // IPv4 first; of() finds a family's record.
  FamilyConfig families[2] = {startingConfig(Family::ipv4), startingConfig(Family::ipv6)};
  FamilyConfig& of(Family family) { return families[indexOf(family)]; }
  const FamilyConfig& of(Family family) const { return families[indexOf(family)]; }

  // Timing and switches shared by both families.
  std::string iface;
  std::string pint = "1.0";
  std::string pwait;  // seconds to wait for each reply; empty: the program's own wait
  int interval = 10;
  int dinterval = 6;
  bool daemonize = true;
  bool nobeep = false;
  bool silent = false;
  bool quiet = false;   // a foreground instance prints only changes of state
  bool syslog = false;  // changes of state also go to the system log
  FamilyChoice family = FamilyChoice::both;
  std::string metricsFile;  // for Prometheus; empty: none
  // Seconds of each window of line quality in the history, 10 to 86400;
  // empty: kDefaultQualityWindow. Checked by validation.
  std::string qualityWindow;
  // The availability a contract promises per month, in percent, for the
  // report to measure against; empty: none.
  std::string sla;

  // Settled by validation.
  bool htmlEnabled = false;
};

// One text setting as the tables of configuration keys and options name
// it: a field of Settings itself, or a field of one family's record.
struct TextField {
  std::string Settings::*common = nullptr;
  std::string FamilyConfig::*perFamily = nullptr;
  Family family = Family::ipv4;
};
inline TextField commonField(std::string Settings::*field) { return {field, nullptr, Family::ipv4}; }
inline TextField familyField(Family family, std::string FamilyConfig::*field) {
  return {nullptr, field, family};
}
std::string& textOf(Settings& settings, const TextField& field);

// pint's number: the longest leading part of the text that reads as a
// decimal number (strtod in the C locale), 0 when there is none. The text
// is what ping is given; the number is only compared.
double pintValue(const Settings& settings);

// The windows of line quality: what qualityWindow may hold, and its
// seconds (the default when it is empty or, before validation, not a
// number in the range).
const int kDefaultQualityWindow = 300;
const int kShortestQualityWindow = 10;
const int kLongestQualityWindow = 86400;
bool validQualityWindow(const std::string& text);
int qualityWindowSeconds(const Settings& settings);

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
