#include "commands/command_table.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <pwd.h>

#include "base/files.h"
#include "base/messages.h"
#include "commands/check_command.h"
#include "commands/export.h"
#include "commands/log_viewer.h"
#include "commands/report.h"
#include "control/instance.h"
#include "store/failed_probe_file.h"
#include "store/log_file.h"
#include "store/pid_file.h"
#include "store/state_directory.h"
#include "store/status_file.h"

namespace {

// The handlers. Each receives the settings as the words to its left (an
// immediate command) or the whole line (a deferred one) left them.

Exit showUsage(Settings&, const CommandLine&) {
  writeMessage(usageText(optionTable()));
  return {};
}

Exit showVersion(Settings&, const CommandLine&) {
  std::cout << kVersionText << std::endl;
  return {};
}

Exit detach(Settings& s, const CommandLine&) {
  return {signalRunningInstance(s.pidFile, s.silent, SIGUSR1, s.statFile) ==
                  SignalResult::delivered
              ? 0
              : 1};
}

Exit quit(Settings& s, const CommandLine&) {
  if (signalRunningInstance(s.pidFile, s.silent, SIGTERM, s.statFile) == SignalResult::delivered)
    return {};
  return {s.silent ? 0 : 1};
}

Exit reset(Settings& s, const CommandLine&) { return {resetStateDirectory(s.homedir) ? 0 : 1}; }

Exit showErrors(Settings& s, const CommandLine&) {
  showFailedProbes(s.errfile);
  return {};
}

Exit showErrors6(Settings& s, const CommandLine&) {
  showFailedProbes(s.errfile6);
  return {};
}

Exit viewLog(Settings& s, const CommandLine& line) {
  return showLogFile(s.family == FamilyChoice::ipv6 ? s.logFile6 : s.logFile, !line.noPager);
}

Exit turn(Settings& s, const CommandLine&) { return {turnLogFile(s.logFile, time(nullptr)) ? 0 : 1}; }

std::string userName() {
  if (const char* name = std::getenv("LOGNAME")) return name;
  const uid_t uid = getuid();
  if (const struct passwd* entry = getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

// Each decision asks the files again, so checkFile's warnings may repeat.
Exit showStatus(Settings& s, const CommandLine&) {
  if (checkFile(s.pidFile) == FileStatus::readable &&
      checkFile(s.statFile) == FileStatus::readable) {
    std::cout << "KELVO is running with PID: " << readPidText(s.pidFile) << std::endl;
    printStatusLines(s.statFile);
    return {};
  }
  if (checkFile(s.pidFile) == FileStatus::missing ||
      checkFile(s.pidFile) == FileStatus::unreadable)
    std::cout << "User '" << userName() << "' does not own a running KELVO process."
              << std::endl;
  return {};
}

// Row builders, so that each row names only what its kind uses.
Option row(std::initializer_list<const char*> words, OptionKind kind, const char* usage) {
  Option option{{nullptr, nullptr, nullptr}, kind, nullptr, nullptr, nullptr, false,
                FamilyChoice::both, 0, nullptr, usage, nullptr};
  int i = 0;
  for (const char* word : words) option.words[i++] = word;
  return option;
}

Option text(const char* word, OptionKind kind, std::string Settings::*field, const char* usage) {
  Option option = row({word}, kind, usage);
  option.text = field;
  return option;
}

Option flag(std::initializer_list<const char*> words, bool Settings::*field, bool value,
            const char* usage) {
  Option option = row(words, OptionKind::flag, usage);
  option.flag = field;
  option.value = value;
  return option;
}

Option only(const char* word, FamilyChoice family, const char* usage) {
  Option option = row({word}, OptionKind::only, usage);
  option.family = family;
  return option;
}

Option interval(const char* word, int Settings::*field, const char* limitTail,
                const char* usage) {
  Option option = row({word}, OptionKind::interval, usage);
  option.number = field;
  option.limitTail = limitTail;
  return option;
}

Option immediate(std::initializer_list<const char*> words, CommandHandler handler,
                 const char* usage) {
  Option option = row(words, OptionKind::immediate, usage);
  option.handler = handler;
  return option;
}

// Deferred commands: of those requested, the lowest rank runs.
Option deferred(std::initializer_list<const char*> words, int rank, CommandHandler handler,
                const char* usage) {
  Option option = row(words, OptionKind::deferred, usage);
  option.rank = rank;
  option.handler = handler;
  return option;
}

// -export takes its format as the word after it.
Option exportRow(const char* usage) {
  Option option = deferred({"-export"}, 7, runExport, usage);
  option.text = &Settings::exportFormat;
  return option;
}

const Option kOptions[] = {
    immediate({"-h", "--help"}, showUsage, " -h, --help\tWhat you are reading now."),
    text("-fbip", OptionKind::target, &Settings::fbip,
         " -fbip\t\tFallback ip. KELVO verifies a lost connection towards this ip"),
    text("-fbip6", OptionKind::target, &Settings::fbip6,
         " -fbip6\t\tSame as -fbip but for the IPv6 checking"),
    only("-6", FamilyChoice::ipv6, " -6\t\tOnly check IPv6 connection (override configuration file)"),
    only("-4", FamilyChoice::ipv4, " -4\t\tOnly check IPv4 connection (override configuration file)"),
    flag({"-nd"}, &Settings::daemonize, false, " -nd\t\tPrevent KELVO from daemonizing"),
    flag({"-d"}, &Settings::daemonize, true, " -d\t\tForce KELVO to daemonize"),
    immediate({"-detach"}, detach, " -detach\tDetaches an interactive (-nd) kelvo process"),
    flag({"-s"}, &Settings::silent, true, " -s\t\tSilent, produces no output what so ever"),
    text("-iface", OptionKind::text, &Settings::iface,
         " -iface\t\tTells kelvo which device or source address to use"),
    deferred({"-status", "-stat"}, 4, showStatus, " -status\tShows the current state of KELVO"),
    deferred({"-log"}, 1, viewLog, " -log\t\tDisplays the KELVO log "),
    row({"-m"}, OptionKind::noPager,
        " -m\t\tThis option together with -log cancels the 'more' behaviour"),
    deferred({"-turn", "-rotate"}, 3, turn,
             " -turn\t\tTurns the log file over. Old one is saved as log.old"),
    row({"-config"}, OptionKind::config,
        " -config\tLocation of config file (default " KELVO_SYSCONFDIR "/kelvo.conf)"),
    immediate({"-reset"}, reset, " -reset\t\tResets KELVO (kills a running KELVO process)"),
    deferred({"-quit"}, 2, quit, " -quit\t\tTerminates a running KELVO process"),
    text("-logfile", OptionKind::path, &Settings::logFile,
         " -logfile\tSets to which file KELVO should log (default ~/.kelvo/log)"),
    immediate({"-err"}, showErrors,
              " -err\t\tDumps the results for the failing pings for diagnostic purposes"),
    immediate({"-err6"}, showErrors6,
              " -err6\t\tSame as above but for the IPv6 error log (Same as that\n\t\tof -err by "
              "default)"),
    // One item that runs over two lines.
    text("-errfile", OptionKind::text, &Settings::errfile,
         " -errfile\tSets to which file KELVO should log the output of failed\n"
         " \t\tpings (default ~/.kelvo/errors)"),
    text("-errfile6", OptionKind::text, &Settings::errfile6,
         " -errfile6\tSame as above but for the IPv6 connection"),
    text("-logfile6", OptionKind::path, &Settings::logFile6,
         " -logfile6\tSpecifies which file KELVO should log IPv6 connections to"),
    text("-htmlfile6", OptionKind::path, &Settings::htmlFile6,
         " -htmlfile6\tSame as below, but for the IPv6 log"),
    text("-htmlfile", OptionKind::path, &Settings::htmlFile,
         " -htmlfile\tDecides which file to duplicate the log in HTML format to"),
    row({"-pint"}, OptionKind::pint,
        " -pint\t\tSets the ICMP packet sending frequence (default 1 per sec)"),
    interval("-interval", &Settings::interval, nullptr,
             " -interval\tInterval for availability checking (Unit: seconds)"),
    interval("-dinterval", &Settings::dinterval, "Exiting...\n",
             " -dinterval\tInterval for availability checking when connection is down"),
    flag({"-nobeep", "-nosound"}, &Settings::nobeep, true,
         " -nobeep\tNo beep on available connection"),
    immediate({"-v", "--version"}, showVersion, " -v, --version\tDisplay version info"),
    text("-pwait", OptionKind::text, &Settings::pwait,
         " -pwait\t\tSeconds to wait for each reply (default: ping's own wait)"),
    flag({"-q"}, &Settings::quiet, true,
         " -q\t\tQuiet: print only the start, changes of state and the end"),
    deferred({"-check"}, 5, checkInstance,
             " -check\tState of KELVO for monitoring systems (exit 0, 2 or 3)"),
    text("-metricsfile", OptionKind::path, &Settings::metricsFile,
         " -metricsfile\tWrites the state for Prometheus to this file after every check"),
    deferred({"-report"}, 6, runReport,
             " -report\tPrints availability and outages from ~/.kelvo/history"),
    exportRow(" -export\tWrites every outage to standard output: -export csv|json"),
    text("-since", OptionKind::text, &Settings::reportSince,
         " -since\t\tWith -report, -export: from this local date (YYYY-MM-DD[THH:MM])"),
    text("-until", OptionKind::text, &Settings::reportUntil,
         " -until\t\tWith -report, -export: up to this date (a date: to its end)"),
    text("-by", OptionKind::text, &Settings::reportBy,
         " -by\t\tWith -report: one row per day, week or month"),
    text("-html", OptionKind::path, &Settings::reportHtml,
         " -html\t\tWith -report: writes the report as a page to this file"),
    // The targets are named in the usage text's first line.
    text("-ip", OptionKind::target, &Settings::ip, nullptr),
    text("-ip6", OptionKind::target, &Settings::ip6, nullptr),
};

}  // namespace

OptionTable optionTable() { return {kOptions, sizeof kOptions / sizeof kOptions[0]}; }
