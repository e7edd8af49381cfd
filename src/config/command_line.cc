#include "config/command_line.h"

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "config/config_file.h"

namespace {

const Option* findOption(const std::string& word, OptionTable table) {
  for (size_t i = 0; i < table.count; ++i)
    for (const char* candidate : table.rows[i].words)
      if (candidate && word == candidate) return &table.rows[i];
  return nullptr;
}

// What the scan remembers until the last word has been read.
struct Scan {
  const Option* deferred = nullptr;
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

bool readInterval(const Option& option, const std::string& word, const std::string& argument,
                  Settings& s, std::string* error) {
  if (containsLetter(argument)) {
    *error = "The value of " + word + " must be of type integer\n";
    return false;
  }
  s.*option.number = std::atoi(argument.c_str());
  if (s.*option.number >= 4) return true;
  // The second line names dinterval for both options.
  *error = word +
           " should not be less than or equal to 3 seconds, as the timeout for two ICMP "
           "requests\nis roughly 3 seconds. Setting dinterval to this will result in more than "
           "one request at once.\n" +
           (option.limitTail ? option.limitTail : "");
  return false;
}

// A -config file replaces the targets, the hooks and the output names;
// timing, switches and the family chosen so far stay.
bool reloadConfigFile(const std::string& name, Settings& s, std::string* error) {
  const std::string configFile = absolutePath(name, s.homedir, s.startDir);
  if (checkFile(configFile) != FileStatus::readable) {
    *error = "Could not read " + configFile + "\nAborting...\n";
    return false;
  }
  for (std::string* field : {&s.ip, &s.fbip, &s.ip6, &s.fbip6, &s.htmlFile, &s.htmlFile6,
                             &s.cmd4up, &s.cmd4dn, &s.cmd6up, &s.cmd6dn, &s.metricsFile})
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

void markGiven(Scan& scan, std::string Settings::*target) {
  if (target == &Settings::ip) scan.ipGiven = true;
  if (target == &Settings::fbip) scan.fbipGiven = true;
  if (target == &Settings::ip6) scan.ip6Given = true;
  if (target == &Settings::fbip6) scan.fbip6Given = true;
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

}  // namespace

CommandLine scanCommandLine(const std::vector<std::string>& words, Settings& s,
                            OptionTable table) {
  CommandLine result;
  Scan scan;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Option* option = findOption(word, table);
    if (!option)
      return failure("Unknown command line argument: " + word + "\n\n" + usageText(table));
    const bool takesArgument = option->kind == OptionKind::text ||
                               option->kind == OptionKind::path ||
                               option->kind == OptionKind::target ||
                               option->kind == OptionKind::pint ||
                               option->kind == OptionKind::interval ||
                               option->kind == OptionKind::config ||
                               (option->kind == OptionKind::deferred && option->text);
    std::string argument;
    if (takesArgument) {
      if (i + 1 == words.size())
        return failure("Option " + word + " requires an argument\n\n" + usageText(table));
      argument = words[++i];
    }
    std::string error;
    switch (option->kind) {
      case OptionKind::text: s.*option->text = argument; break;
      case OptionKind::path:
        s.*option->text = absolutePath(argument, s.homedir, s.startDir);
        break;
      case OptionKind::target:
        s.*option->text = argument;
        markGiven(scan, option->text);
        break;
      case OptionKind::flag: s.*option->flag = option->value; break;
      case OptionKind::only: s.family = option->family; break;
      case OptionKind::pint:
        s.pint = argument;
        if (containsLetter(argument))
          return failure(
              "The value of pint must not contain anything but decimal numbers\nAborting...\n");
        // Letters are refused above, so strtod sees no locale-dependent
        // words such as "inf"; the process never leaves the C locale.
        s.pintValue = std::strtod(argument.c_str(), nullptr);
        break;
      case OptionKind::interval:
        if (!readInterval(*option, word, argument, s, &error)) return failure(error);
        break;
      case OptionKind::config:
        if (!reloadConfigFile(argument, s, &error)) return failure(error);
        break;
      case OptionKind::noPager: result.noPager = true; break;
      case OptionKind::deferred:
        if (option->text) s.*option->text = argument;
        if (!scan.deferred || option->rank < scan.deferred->rank) scan.deferred = option;
        break;
      case OptionKind::immediate:
        // Immediate commands act on what the words to their left have set.
        result.command = option;
        return result;
    }
  }
  result.command = scan.deferred;
  if (!result.command) replaceTargets(scan, s);
  return result;
}

std::string usageText(OptionTable table) {
  std::string text = "usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n Options are as follows:\n";
  for (size_t i = 0; i < table.count; ++i)
    if (table.rows[i].usage) text += std::string(table.rows[i].usage) + "\n";
  return text + "\n See manpage for further information.\n";
}
