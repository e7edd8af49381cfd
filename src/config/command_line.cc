#include "config/command_line.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "config/config_file.h"
#include "control/instance.h"
#include "control/status.h"
#include "logs/failed_probes.h"
#include "logs/log_turning.h"
#include "logs/log_viewer.h"

namespace {

enum class Option {
  ip, ip6, fbip6, silent, detach, iface, pint, daemonize, help, foreground, quit, status,
  fbip, nobeep, turn, reset, only6, only4, errfile6, errfile, logfile, logfile6, htmlfile6,
  htmlfile, log, interval, err, err6, version, noPager, dinterval, config,
};

struct OptionWord {
  const char* word;
  Option option;
  bool takesArgument;
};

// Words are compared whole and case-sensitively, in this order.
const OptionWord kOptions[] = {
    {"-ip", Option::ip, true},
    {"-ip6", Option::ip6, true},
    {"-fbip6", Option::fbip6, true},
    {"-s", Option::silent, false},
    {"-detach", Option::detach, false},
    {"-iface", Option::iface, true},
    {"-pint", Option::pint, true},
    {"-d", Option::daemonize, false},
    {"--help", Option::help, false},
    {"-h", Option::help, false},
    {"-nd", Option::foreground, false},
    {"-quit", Option::quit, false},
    {"-status", Option::status, false},
    {"-stat", Option::status, false},
    {"-fbip", Option::fbip, true},
    {"-nobeep", Option::nobeep, false},
    {"-nosound", Option::nobeep, false},
    {"-turn", Option::turn, false},
    {"-rotate", Option::turn, false},
    {"-reset", Option::reset, false},
    {"-6", Option::only6, false},
    {"-4", Option::only4, false},
    {"-errfile6", Option::errfile6, true},
    {"-errfile", Option::errfile, true},
    {"-logfile", Option::logfile, true},
    {"-logfile6", Option::logfile6, true},
    {"-htmlfile6", Option::htmlfile6, true},
    {"-htmlfile", Option::htmlfile, true},
    {"-log", Option::log, false},
    {"-interval", Option::interval, true},
    {"-err", Option::err, false},
    {"-err6", Option::err6, false},
    {"-v", Option::version, false},
    {"--version", Option::version, false},
    {"-m", Option::noPager, false},
    {"-dinterval", Option::dinterval, true},
    {"-config", Option::config, true},
};

const OptionWord* findOption(const std::string& word) {
  for (const OptionWord& candidate : kOptions)
    if (word == candidate.word) return &candidate;
  return nullptr;
}

// What the scan remembers until the last word has been read.
struct Scan {
  bool viewLog = false;
  bool quitRequest = false;
  bool turnLog = false;
  bool statusRequest = false;
  bool ipGiven = false;
  bool fbipGiven = false;
  bool ip6Given = false;
  bool fbip6Given = false;
};

CommandLine failure(const std::string& error) {
  CommandLine result;
  result.ok = false;
  result.error = error;
  return result;
}

// The interval options share their tests; only the below-limit message of
// -dinterval carries a last line of its own.
bool readInterval(const std::string& option, const std::string& argument, int* field,
                  std::string* error) {
  if (containsLetter(argument)) {
    *error = "The value of " + option + " must be of type integer\n";
    return false;
  }
  *field = std::atoi(argument.c_str());
  if (*field >= 4) return true;
  *error = option +
           " should not be less than or equal to 3 seconds, as the timeout for two ICMP "
           "requests\nis roughly 3 seconds. Setting dinterval to this will result in more than "
           "one request at once.\n";
  if (option == "-dinterval") *error += "Exiting...\n";
  return false;
}

// A -config file replaces the targets, the hooks and the output names;
// timing, switches and the family chosen so far stay.
bool reloadConfigFile(const std::string& name, Settings& s, std::string* error) {
  const std::string configFile = absolutePath(name, s.homedir, s.startDir);
  if (checkFile(configFile) != FileStatus::EX) {
    *error = "Could not read " + configFile + "\nAborting...\n";
    return false;
  }
  for (std::string* field : {&s.ip, &s.fbip, &s.ip6, &s.fbip6, &s.htmlFile, &s.htmlFile6,
                             &s.cmd4up, &s.cmd4dn, &s.cmd6up, &s.cmd6dn})
    field->clear();
  s.logFile = defaultLogFile(s.stateDir);
  s.logFile6 = s.logFile;
  s.errfile = defaultErrFile(s.stateDir);
  s.errfile6 = s.errfile;
  if (!readConfigFile(configFile, s, error)) return false;
  for (std::string* field : {&s.htmlFile, &s.htmlFile6, &s.logFile, &s.logFile6})
    if (!field->empty()) *field = absolutePath(*field, s.homedir, s.startDir);
  return true;
}

// Targets named on the command line replace the whole set from the
// configuration file, so a stale fallback or other family is not kept.
void replaceTargets(const Scan& scan, Settings& s) {
  if (scan.ipGiven && !scan.fbipGiven) s.fbip.clear();
  if (scan.ip6Given && !scan.fbip6Given) s.fbip6.clear();
  if (scan.ip6Given && !scan.ipGiven) {
    s.ip.clear();
    s.fbip.clear();
  }
  if (scan.ipGiven && !scan.ip6Given) {
    s.ip6.clear();
    s.fbip6.clear();
  }
}

Command deferredCommand(const Scan& scan) {
  if (scan.viewLog) return Command::viewLog;
  if (scan.quitRequest) return Command::quit;
  if (scan.turnLog) return Command::turn;
  if (scan.statusRequest) return Command::status;
  return Command::none;
}

}  // namespace

CommandLine scanCommandLine(const std::vector<std::string>& words, Settings& s) {
  CommandLine result;
  Scan scan;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const OptionWord* option = findOption(word);
    if (!option) return failure("Unknown command line argument: " + word + "\n\n" + usageText());
    std::string argument;
    if (option->takesArgument) {
      if (i + 1 == words.size())
        return failure("Option " + word + " requires an argument\n\n" + usageText());
      argument = words[++i];
    }
    std::string error;
    switch (option->option) {
      case Option::ip:
        s.ip = argument;
        scan.ipGiven = true;
        break;
      case Option::ip6:
        s.ip6 = argument;
        scan.ip6Given = true;
        break;
      case Option::fbip6:
        s.fbip6 = argument;
        scan.fbip6Given = true;
        break;
      case Option::fbip:
        s.fbip = argument;
        scan.fbipGiven = true;
        break;
      case Option::silent: s.silent = true; break;
      case Option::iface: s.iface = argument; break;
      case Option::pint:
        s.pint = argument;
        if (containsLetter(argument))
          return failure(
              "The value of pint must not contain anything but decimal numbers\nAborting...\n");
        // Letters are refused above, so strtod sees no locale-dependent
        // words such as "inf"; the process never leaves the C locale.
        s.pintValue = std::strtod(argument.c_str(), nullptr);
        break;
      case Option::daemonize: s.daemonize = true; break;
      case Option::foreground: s.daemonize = false; break;
      case Option::nobeep: s.nobeep = true; break;
      case Option::only6: s.family = 6; break;
      case Option::only4: s.family = 4; break;
      case Option::errfile6: s.errfile6 = argument; break;
      case Option::errfile: s.errfile = argument; break;
      case Option::logfile: s.logFile = absolutePath(argument, s.homedir, s.startDir); break;
      case Option::logfile6: s.logFile6 = absolutePath(argument, s.homedir, s.startDir); break;
      case Option::htmlfile6: s.htmlFile6 = absolutePath(argument, s.homedir, s.startDir); break;
      case Option::htmlfile: s.htmlFile = absolutePath(argument, s.homedir, s.startDir); break;
      case Option::interval:
        if (!readInterval("-interval", argument, &s.interval, &error)) return failure(error);
        break;
      case Option::dinterval:
        if (!readInterval("-dinterval", argument, &s.dinterval, &error)) return failure(error);
        break;
      case Option::noPager: result.noPager = true; break;
      case Option::config:
        if (!reloadConfigFile(argument, s, &error)) return failure(error);
        break;
      case Option::quit: scan.quitRequest = true; break;
      case Option::status: scan.statusRequest = true; break;
      case Option::turn: scan.turnLog = true; break;
      case Option::log: scan.viewLog = true; break;
      // Immediate commands act on what the words to their left have set.
      case Option::help: result.command = Command::help; return result;
      case Option::version: result.command = Command::version; return result;
      case Option::detach: result.command = Command::detach; return result;
      case Option::reset: result.command = Command::reset; return result;
      case Option::err: result.command = Command::showErrors; return result;
      case Option::err6: result.command = Command::showErrors6; return result;
    }
  }
  result.command = deferredCommand(scan);
  if (result.command == Command::none) replaceTargets(scan, s);
  return result;
}

void parseCommandLine(int argc, char** argv, Settings& s) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = scanCommandLine(words, s);
  if (!line.ok) {
    writeMessage(line.error);
    std::exit(1);
  }
  switch (line.command) {
    case Command::none: return;
    case Command::help: printUsage(); std::exit(0);
    case Command::version: std::cout << kVersionText << std::endl; std::exit(0);
    case Command::detach:
      std::exit(signalRunningInstance(s.pidFile, s.silent, SIGUSR1, s.statFile) ? 0 : 1);
    case Command::reset: resetStateDirectory(s.homedir);
    case Command::showErrors: showFailedProbes(s.errfile, 4); std::exit(0);
    case Command::showErrors6: showFailedProbes(s.errfile6, 6); std::exit(0);
    case Command::viewLog:
      showLogFile(s.family == 6 ? s.logFile6 : s.logFile, !line.noPager);
      std::exit(0);
    case Command::quit:
      if (signalRunningInstance(s.pidFile, s.silent, SIGTERM, s.statFile)) std::exit(0);
      std::exit(s.silent ? 0 : 1);
    case Command::turn: turnLogFile(s.logFile); std::exit(0);
    case Command::status: printStatus(s.pidFile, s.statFile, s.family); std::exit(0);
  }
}

std::string usageText() {
  static const char* const kLines[] = {
      "usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]",
      " Options are as follows:",
      " -h, --help\tWhat you are reading now.",
      " -fbip\t\tFallback ip. KELVO verifies a lost connection towards this ip",
      " -fbip6\t\tSame as -fbip but for the IPv6 checking",
      " -6\t\tOnly check IPv6 connection (override configuration file)",
      " -4\t\tOnly check IPv4 connection (override configuration file)",
      " -nd\t\tPrevent KELVO from daemonizing",
      " -d\t\tForce KELVO to daemonize",
      " -detach\tDetaches an interactive (-nd) kelvo process",
      " -s\t\tSilent, produces no output what so ever",
      " -iface\t\tTells kelvo which device or source address to use",
      " -status\tShows the current state of KELVO",
      " -log\t\tDisplays the KELVO log ",
      " -m\t\tThis option together with -log cancels the 'more' behaviour",
      " -turn\t\tTurns the log file over. Old one is saved as log.old",
      " -config\tLocation of config file (default /usr/local/etc/kelvo.conf)",
      " -reset\t\tResets KELVO (kills a running KELVO process)",
      " -quit\t\tTerminates a running KELVO process",
      " -logfile\tSets to which file KELVO should log (default ~/.kelvo/log)",
      " -err\t\tDumps the results for the failing pings for diagnostic purposes",
      " -err6\t\tSame as above but for the IPv6 error log (Same as that\n\t\tof -err by default)",
      // One item that runs over two lines.
      (" -errfile\tSets to which file KELVO should log the output of failed\n"
       " \t\tpings (default ~/.kelvo/errors)"),
      " -errfile6\tSame as above but for the IPv6 connection",
      " -logfile6\tSpecifies which file KELVO should log IPv6 connections to",
      " -htmlfile6\tSame as below, but for the IPv6 log",
      " -htmlfile\tDecides which file to duplicate the log in HTML format to",
      " -pint\t\tSets the ICMP packet sending frequence (default 1 per sec)",
      " -interval\tInterval for availability checking (Unit: seconds)",
      " -dinterval\tInterval for availability checking when connection is down",
      " -nobeep\tNo beep on available connection",
      " -v, --version\tDisplay version info",
      "",
      " See manpage for further information.",
  };
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\n";
  return text;
}

void printUsage() { writeMessage(usageText()); }
