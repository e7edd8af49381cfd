/*
 * Ties each command-line word to what it does: where its value is stored or which handler runs,
 * and what the usage text says about it. Small builder functions make the rows, kOptions fixes
 * their order, and optionTable() hands the array out to the scanner and to the usage text. A
 * setting row only names a destination in Settings or CommandArguments; a command row carries a
 * handler that takes the finished settings and the parsed line and returns an Exit. Deferred rows
 * add a rank that settles which of several requested commands runs, and a command row may add a
 * function that names the files it opens for given settings.
 */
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
#include "commands/report_page.h"
#include "config/config_file.h"
#include "config/setting_values.h"
#include "control/instance.h"
#include "store/log_file.h"
#include "store/pid_file.h"
#include "store/state_directory.h"
#include "store/status_file.h"

namespace {

// The handlers. Each receives the settings as the words to its left (an
// immediate command) or the whole line (a deferred one) left them.

Exit showUsage(Settings&, const CommandLine&) {
  // The text is built from the same rows the scanner reads, so help and accepted words cannot
  // drift apart. kOptions is defined further down, which is why the handler goes through
  // optionTable().
  writeMessage(usageText(optionTable()));
  return {};
}

Exit showVersion(Settings&, const CommandLine&) {
  std::cout << kVersionText << std::endl;
  return {};
}

// Asks the instance named by the pid file to detach by sending SIGUSR1. Anything but a delivered
// signal ends with status 1, with -s as well, unlike quit below.
Exit detach(Settings& s, const CommandLine&) {
  return {signalRunningInstance(s.pidFile, s.silent, SIGUSR1, s.statFile) ==
                  SignalResult::delivered
              ? 0
              : 1};
}

// Sends SIGTERM the way detach sends SIGUSR1, but -s also silences the exit status: when the
// signal is not delivered, "-quit" ends with 1 and "-s -quit" with 0. The command is deferred, so
// -s counts on either side of it.
Exit quit(Settings& s, const CommandLine&) {
  if (signalRunningInstance(s.pidFile, s.silent, SIGTERM, s.statFile) == SignalResult::delivered)
    return {};
  return {s.silent ? 0 : 1};
}

// Empties the state directory through resetStateDirectory, which reports in two ways: notes for
// single steps that went wrong, and one failure that explains a false result.
Exit reset(Settings& s, const CommandLine&) {
  std::vector<Failure> notes;
  Failure failure;
  const bool reset = resetStateDirectory(s.stateDir, &notes, &failure);
  // Notes are printed before the result is looked at, so they appear after a successful reset too.
  for (const Failure& note : notes) reportSystemError(note.call, note.error);
  if (reset) {
    std::cout << "KELVO is now in out-of-the-box-state (note that eventual configuration files "
                 "are left untouched)"
              << std::endl;
    return {};
  }
  // A failure with a call set is a system error and is reported with its error number. Without one
  // only the text exists, and it is printed as it stands, with no line end added.
  if (failure.call)
    reportSystemError(failure.call, failure.error);
  else
    std::cerr << failure.text << std::flush;
  return {1};
}

// Being immediate, -err sees only an -errfile to its left; one to its right is not read. The
// status is 0 whatever showFailedProbes finds.
Exit showErrors(Settings& s, const CommandLine&) {
  showFailedProbes(s.of(Family::ipv4).errfile);
  return {};
}

Exit showErrors6(Settings& s, const CommandLine&) {
  showFailedProbes(s.of(Family::ipv6).errfile);
  return {};
}

// -6 shows the IPv6 log; without -4 or -6 (or with -4) the IPv4 one.
const std::string& viewedLog(const Settings& s) {
  return s.of(s.family == FamilyChoice::ipv6 ? Family::ipv6 : Family::ipv4).logFile;
}

Exit viewLog(Settings& s, const CommandLine& line) {
  // -m switches the pager off. -log is deferred, so -m works before or after it.
  return showLogFile(viewedLog(s), !line.noPager);
}

// Only the IPv4 log is turned; the IPv6 one only when it is the same file.
Exit turn(Settings& s, const CommandLine&) {
  Failure failure;
  if (turnLogFile(s.of(Family::ipv4).logFile, time(nullptr), &failure)) return {};
  reportFailure(failure);
  return {1};
}

// Prints the availability report or, with -html, writes it as a page. The range and the SLA are
// checked before gatherReport reads anything, so a mistyped word ends with status 1 and no output
// on standard output.
Exit runReport(Settings& settings, const CommandLine& line) {
  ReportRange range;
  Failure failure;
  if (!readReportRange(line.arguments, &range, &failure)) {
    std::cerr << failure.text;
    return {1};
  }
  // An empty sla means that no promise was given, and is not an error. The parsed number serves
  // only as a check here and is then dropped: the later calls receive the settings, which hold the
  // text.
  double sla = 0;
  if (!settings.sla.empty() && !readSlaPercent(settings.sla, &sla)) {
    std::cerr << slaRefusal(settings.sla);
    return {1};
  }
  const bool page = !line.arguments.html.empty();
  // A page is always built from days, so this must come after readReportRange and replaces the
  // unit it left: "-by month -html r.html" still gathers days.
  if (page) range.unit = PeriodUnit::day;
  ReportFigures figures;
  if (!gatherReport(settings, range, page ? kPageOutages : 0, page, &figures, &failure)) {
    // The texts of gatherReport and writeReportPage get their prefix and line end here, while the
    // refusals above are printed bare and must bring their own.
    std::cerr << "kelvo: " << failure.text << std::endl;
    return {1};
  }
  if (page) {
    // The page's name is found from where kelvo started, like a log's.
    const std::string path = absolutePath(line.arguments.html, settings.homedir, settings.startDir);
    if (writeReportPage(path, figures, settings, &failure)) return {};
    std::cerr << "kelvo: " << failure.text << std::endl;
    return {1};
  }
  std::cout << reportText(figures, settings) << std::flush;
  return {};
}

// Finds a name to show in three steps: LOGNAME if it is set, even to an empty text, then the
// password entry of the real user id, then the number itself, so that user id 1001 without an
// entry gives "1001".
std::string userName() {
  if (const char* name = std::getenv("LOGNAME")) return name;
  const uid_t uid = getuid();
  if (const struct passwd* entry = getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

// Each decision asks the files again, so checkFile's warnings may repeat.
Exit showStatus(Settings& s, const CommandLine&) {
  // Both files must be readable before anything is said of a running instance. The status is 0 on
  // each path, so a script cannot tell from it whether one runs.
  if (checkFile(s.pidFile) == FileStatus::readable &&
      checkFile(s.statFile) == FileStatus::readable) {
    std::cout << "KELVO is running with PID: " << readPidText(s.pidFile) << std::endl;
    std::cout << labelledStatus(s.statFile) << std::flush;
    return {};
  }
  // Also reached when only the status file could not be read. The pid file is then readable,
  // neither test holds, and nothing is printed.
  if (checkFile(s.pidFile) == FileStatus::missing ||
      checkFile(s.pidFile) == FileStatus::unreadable)
    std::cout << "User '" << userName() << "' does not own a running KELVO process."
              << std::endl;
  return {};
}

// Row builders, so that each row names only what its kind uses.
Option row(std::initializer_list<const char*> words, OptionKind kind, const char* usage) {
  // The values are matched to Option's members by position, so a member added or moved there must
  // be added or moved here. What a kind does not use stays null, false or zero, and the other
  // builders then fill in their own fields.
  Option option{{nullptr, nullptr, nullptr}, kind, {}, nullptr, nullptr, nullptr, false,
                FamilyChoice::both, 0, nullptr, usage, nullptr, nullptr};
  // The list must fit into the words array, as its length is not checked. Slots without a name
  // stay null, and loops over words must skip them.
  int i = 0;
  for (const char* word : words) option.words[i++] = word;
  return option;
}

// Shared by common and ofFamily, which differ only in the field they wrap: one that belongs to
// Settings itself, or one in the FamilyConfig of a given family.
Option text(const char* word, OptionKind kind, TextField field, const char* usage) {
  Option option = row({word}, kind, usage);
  option.text = field;
  return option;
}

// The field is a pointer to a member, not to a value, because the table exists before any Settings
// does and must serve each Settings the scan is given.
Option common(const char* word, OptionKind kind, std::string Settings::*field, const char* usage) {
  return text(word, kind, commonField(field), usage);
}

Option ofFamily(const char* word, OptionKind kind, Family family,
                std::string FamilyConfig::*field, const char* usage) {
  return text(word, kind, familyField(family, field), usage);
}

// A word a command takes for itself.
Option argument(const char* word, std::string CommandArguments::*field, const char* usage) {
  Option option = row({word}, OptionKind::argument, usage);
  option.argument = field;
  return option;
}

// The value is what the word writes, not whether it was seen. That lets -nd and -d share daemonize
// with false and true, and the later of the two wins.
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

// limitTail is extra text behind the refusal of a value that is too small: -dinterval adds
// "Exiting...", and -interval passes null and adds nothing.
Option interval(const char* word, int Settings::*field, const char* limitTail,
                const char* usage) {
  Option option = row({word}, OptionKind::interval, usage);
  option.number = field;
  option.limitTail = limitTail;
  return option;
}

using Opens = std::vector<std::string> (*)(const Settings&);

// An immediate command ends the scan where it stands, so options it depends on must come before
// it. Rows that leave opens null name no files.
Option immediate(std::initializer_list<const char*> words, CommandHandler handler,
                 const char* usage, Opens opens = nullptr) {
  Option option = row(words, OptionKind::immediate, usage);
  option.handler = handler;
  option.opens = opens;
  return option;
}

// Deferred commands: of those requested, the lowest rank runs.
Option deferred(std::initializer_list<const char*> words, int rank, CommandHandler handler,
                const char* usage, Opens opens = nullptr) {
  Option option = row(words, OptionKind::deferred, usage);
  // The ranks in use run from 1 for -log, over -quit, -turn, -status, -check and -report, to 7 for
  // -export. So "-quit -log" shows the log and sends no signal, whatever the order of the words.
  option.rank = rank;
  option.handler = handler;
  option.opens = opens;
  return option;
}

// The files each command may open, for its row.
using Paths = std::vector<std::string>;
// Rows hold functions instead of names because the paths depend on the settings, which options and
// the configuration file can still change after the table is built.
Paths pidFileOnly(const Settings& s) { return {s.pidFile}; }
Paths pidAndStatusFiles(const Settings& s) { return {s.pidFile, s.statFile}; }
// Uses the same choice as viewLog, so the file named here is the one that is shown. The two must
// stay on viewedLog together.
Paths viewedLogFile(const Settings& s) { return {viewedLog(s)}; }
// Names the IPv4 log even with -6, as turn itself does.
Paths ipv4LogFile(const Settings& s) { return {s.of(Family::ipv4).logFile}; }
Paths ipv4Errors(const Settings& s) { return {s.of(Family::ipv4).errfile}; }
Paths ipv6Errors(const Settings& s) { return {s.of(Family::ipv6).errfile}; }
// The pid file comes first, then the run file and the counter file of each family, whether or not
// -4 or -6 narrows the choice.
Paths checkedFiles(const Settings& s) {
  Paths paths = {s.pidFile};
  for (const FamilyConfig& f : s.families) paths.insert(paths.end(), {f.runFile, f.counterFile});
  return paths;
}
// The history, and the plain logs for the time before it.
Paths historyAndLogs(const Settings& s) {
  return {s.historyFile, s.of(Family::ipv4).logFile, s.of(Family::ipv6).logFile};
}

// -export takes its format as the word after it.
Option exportRow(const char* usage) {
  // The only row with both a handler and an argument field: "-export json" stores "json" in format
  // and requests the command in one go. The other deferred commands take no word after them.
  Option option = deferred({"-export"}, 7, runExport, usage, historyAndLogs);
  option.argument = &CommandArguments::format;
  return option;
}

const Family v4 = Family::ipv4;
const Family v6 = Family::ipv6;
using K = OptionKind;
using F = FamilyConfig;

// The order is that of the usage text, and some items lean on their neighbours: "Same as above"
// under -err6 and -errfile6, "Same as below" under -htmlfile6. Moving a row can make such a
// sentence wrong. The builders run at program start, so a static initializer in another source
// file must not count on the table being filled.
const Option kOptions[] = {
    immediate({"-h", "--help"}, showUsage, " -h, --help\tWhat you are reading now."),
    ofFamily("-fbip", K::target, v4, &F::fallback,
             " -fbip\t\tFallback ip. KELVO verifies a lost connection towards this ip"),
    ofFamily("-fbip6", K::target, v6, &F::fallback,
             " -fbip6\t\tSame as -fbip but for the IPv6 checking"),
    only("-6", FamilyChoice::ipv6, " -6\t\tOnly check IPv6 connection (override configuration file)"),
    only("-4", FamilyChoice::ipv4, " -4\t\tOnly check IPv4 connection (override configuration file)"),
    flag({"-nd"}, &Settings::daemonize, false, " -nd\t\tPrevent KELVO from daemonizing"),
    flag({"-d"}, &Settings::daemonize, true, " -d\t\tForce KELVO to daemonize"),
    immediate({"-detach"}, detach, " -detach\tDetaches an interactive (-nd) kelvo process",
              pidAndStatusFiles),
    flag({"-s"}, &Settings::silent, true, " -s\t\tSilent, produces no output what so ever"),
    common("-iface", K::text, &Settings::iface,
           " -iface\t\tTells kelvo which device or source address to use"),
    deferred({"-status", "-stat"}, 4, showStatus, " -status\tShows the current state of KELVO",
             pidAndStatusFiles),
    deferred({"-log"}, 1, viewLog, " -log\t\tDisplays the KELVO log ", viewedLogFile),
    row({"-m"}, OptionKind::noPager,
        " -m\t\tThis option together with -log cancels the 'more' behaviour"),
    deferred({"-turn", "-rotate"}, 3, turn,
             " -turn\t\tTurns the log file over. Old one is saved as log.old", ipv4LogFile),
    row({"-config"}, OptionKind::config,
        " -config\tLocation of config file (default " KELVO_SYSCONFDIR "/kelvo.conf)"),
    // -reset removes what it finds, whatever it is, and opens nothing.
    immediate({"-reset"}, reset, " -reset\t\tResets KELVO (kills a running KELVO process)"),
    deferred({"-quit"}, 2, quit, " -quit\t\tTerminates a running KELVO process", pidFileOnly),
    ofFamily("-logfile", K::path, v4, &F::logFile,
             " -logfile\tSets to which file KELVO should log (default ~/.kelvo/log)"),
    immediate({"-err"}, showErrors,
              " -err\t\tDumps the results for the failing pings for diagnostic purposes",
              ipv4Errors),
    immediate({"-err6"}, showErrors6,
              " -err6\t\tSame as above but for the IPv6 error log (Same as that\n\t\tof -err by "
              "default)",
              ipv6Errors),
    // One item that runs over two lines.
    ofFamily("-errfile", K::text, v4, &F::errfile,
             " -errfile\tSets to which file KELVO should log the output of failed\n"
             " \t\tpings (default ~/.kelvo/errors)"),
    ofFamily("-errfile6", K::text, v6, &F::errfile,
             " -errfile6\tSame as above but for the IPv6 connection"),
    ofFamily("-logfile6", K::path, v6, &F::logFile,
             " -logfile6\tSpecifies which file KELVO should log IPv6 connections to"),
    ofFamily("-htmlfile6", K::path, v6, &F::htmlFile,
             " -htmlfile6\tSame as below, but for the IPv6 log"),
    ofFamily("-htmlfile", K::path, v4, &F::htmlFile,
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
    common("-qualitywindow", K::text, &Settings::qualityWindow,
           " -qualitywindow\tSeconds of each line-quality record in the history (default 300)"),
    common("-pwait", K::text, &Settings::pwait,
           " -pwait\t\tSeconds to wait for each reply (default: ping's own wait)"),
    flag({"-q"}, &Settings::quiet, true,
         " -q\t\tQuiet: print only the start, changes of state and the end"),
    deferred({"-check"}, 5, checkInstance,
             " -check\tState of KELVO for monitoring systems (exit 0, 2 or 3)", checkedFiles),
    common("-metricsfile", K::path, &Settings::metricsFile,
           " -metricsfile\tWrites the state for Prometheus to this file after every check"),
    deferred({"-report"}, 6, runReport,
             " -report\tPrints availability and outages from ~/.kelvo/history", historyAndLogs),
    exportRow(" -export\tWrites to standard output: csv|json|quality-csv|quality-json"),
    argument("-since", &CommandArguments::since,
             " -since\t\tWith -report, -export: from this local date (YYYY-MM-DD[THH:MM])"),
    argument("-until", &CommandArguments::until,
             " -until\t\tWith -report, -export: up to this date (a date: to its end)"),
    argument("-by", &CommandArguments::by, " -by\t\tWith -report: one row per day, week or month"),
    argument("-html", &CommandArguments::html,
             " -html\t\tWith -report: writes the report as a page to this file"),
    argument("-w", &CommandArguments::warning,
             " -w\t\tWith -check: WARNING from this round trip and loss: RTA,PL% (ms,%)"),
    argument("-c", &CommandArguments::critical,
             " -c\t\tWith -check: CRITICAL from this round trip and loss: RTA,PL%"),
    ofFamily("-gateway", K::text, v4, &F::gateway,
             " -gateway\tIPv4 gateway that tells a drop's cause: auto, none or an ip"),
    ofFamily("-gateway6", K::text, v6, &F::gateway,
             " -gateway6\tSame as -gateway but for IPv6"),
    common("-sla", K::text, &Settings::sla,
           " -sla\t\tWith -report: the availability a contract promises per month (99.9)"),
    // The targets are named in the usage text's first line.
    ofFamily("-ip", K::target, v4, &F::target, nullptr),
    ofFamily("-ip6", K::target, v6, &F::target, nullptr),
};

}  // namespace

// The count comes from the array, so a new row needs no change here. The rows live as long as the
// program, and pointers to them may be kept.
OptionTable optionTable() { return {kOptions, sizeof kOptions / sizeof kOptions[0]}; }

// Goes through the words as the scan would, but without settings, and gets null when they ask for
// no command or would be refused. Comparing the handler instead of the word keeps this right if
// -reset ever gets an alias.
bool asksForReset(const std::vector<std::string>& words) {
  const Option* command = requestedCommand(words, optionTable());
  return command && command->handler == reset;
}
