/*
 * Turns the words of a command line into changed settings and at most one chosen command. Words
 * are handled from left to right: each is looked up in the caller's table, its argument is fetched
 * if its kind takes one, and the kind decides what is stored, so a later word overrides an earlier
 * one. Scan carries what can be settled only after the last word, namely the best deferred command
 * and which targets were named. A refusal stops the scan but does not undo the settings changed
 * before it. requestedCommand walks the same words with the same lookup and argument rule but
 * changes nothing, so the two walks have to stay in step.
 */
#include "config/command_line.h"

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "config/config_file.h"

namespace {

// Matches whole words exactly and skips the null alias slots; the first row that has the word
// wins. The result points into the caller's rows, so those must outlive any CommandLine that keeps
// it.
const Option* findOption(const std::string& word, OptionTable table) {
  for (size_t i = 0; i < table.count; ++i)
    for (const char* candidate : table.rows[i].words)
      if (candidate && word == candidate) return &table.rows[i];
  return nullptr;
}

// What the scan remembers until the last word has been read.
struct Scan {
  // The deferred command with the lowest rank so far. On equal ranks the one met first stays,
  // since the comparison is strict.
  const Option* deferred = nullptr;
  // By family index: whether the target and the fallback were named.
  bool targetGiven[2] = {false, false};
  bool fallbackGiven[2] = {false, false};
};

// Returns false so that a caller can fill the failure and leave in one statement.
bool refuse(const std::string& text, Failure* failure) {
  *failure = {text, nullptr, 0};
  return false;
}

bool readInterval(const Option& option, const std::string& word, const std::string& argument,
                  Settings& s, Failure* failure) {
  if (containsLetter(argument))
    return refuse("The value of " + word + " must be of type integer\n", failure);
  // The setting is written before the limit is tested, so it holds the refused number after a
  // failure. Text without leading digits becomes 0 and is refused by the limit as well: 3 fails, 4
  // passes.
  s.*option.number = std::atoi(argument.c_str());
  if (s.*option.number >= 4) return true;
  // The second line names dinterval for both options.
  return refuse(word +
                    " should not be less than or equal to 3 seconds, as the timeout for two ICMP "
                    "requests\nis roughly 3 seconds. Setting dinterval to this will result in "
                    "more than one request at once.\n" +
                    (option.limitTail ? option.limitTail : ""),
                failure);
}

// A -config file replaces the targets, the hooks and the output names;
// timing, switches and the family chosen so far stay.
bool reloadConfigFile(const std::string& name, Settings& s, Failure* failure) {
  const std::string configFile = absolutePath(name, s.homedir, s.startDir);
  // readConfigFile treats a file it cannot open as nothing to read and succeeds, so a missing
  // -config file has to be refused here.
  if (checkFile(configFile) != FileStatus::readable)
    return refuse("Could not read " + configFile + "\nAborting...\n", failure);
  // Clearing must come before reading, because the target, fallback and hook keys append to what
  // is there: an old target "A" followed by "ip=f" would otherwise become "Af".
  for (FamilyConfig& f : s.families) {
    for (std::string* field : {&f.target, &f.fallback, &f.htmlFile, &f.upHook, &f.downHook})
      field->clear();
    f.logFile = defaultLogFile(s.stateDir);
    f.errfile = defaultErrFile(s.stateDir);
  }
  s.metricsFile.clear();
  if (!readConfigFile(configFile, s, failure)) return false;
  // Names from the file may be relative or begin with "~/"; with home /h, "~/h6" becomes /h/h6.
  // Empty names are skipped so that they stay empty.
  for (FamilyConfig& f : s.families)
    for (std::string* field : {&f.htmlFile, &f.logFile})
      if (!field->empty()) *field = absolutePath(*field, s.homedir, s.startDir);
  return true;
}

// The marks are separate from the values: a later -config clears the target text but leaves its
// mark set, and replaceTargets goes by the mark.
void markGiven(Scan& scan, const TextField& field) {
  const int i = indexOf(field.family);
  if (field.perFamily == &FamilyConfig::target) scan.targetGiven[i] = true;
  if (field.perFamily == &FamilyConfig::fallback) scan.fallbackGiven[i] = true;
}

// Targets named on the command line replace the whole set from the
// configuration file, so a stale fallback or other family is not kept.
void replaceTargets(const Scan& scan, Settings& s) {
  // A family whose target was named without a fallback loses the configured one. With A and B
  // configured, "-ip a" leaves a and an empty fallback.
  for (const Family family : kFamilies) {
    const int i = indexOf(family);
    if (scan.targetGiven[i] && !scan.fallbackGiven[i]) s.of(family).fallback.clear();
  }
  // If just one family's target was named, the other family is emptied completely. If both or
  // neither were named, this pass changes nothing. The index 1 - i relies on there being two
  // families, numbered 0 and 1.
  for (const Family family : kFamilies) {
    const int other = 1 - indexOf(family);
    if (scan.targetGiven[other] && !scan.targetGiven[indexOf(family)]) {
      s.of(family).target.clear();
      s.of(family).fallback.clear();
    }
  }
}

// Both walks over the words use this answer to step past an argument. A new kind that takes one
// must be listed here, or its argument would be looked up as an option.
bool takesArgument(const Option& option) {
  switch (option.kind) {
    case OptionKind::text:
    case OptionKind::path:
    case OptionKind::target:
    case OptionKind::argument:
    case OptionKind::pint:
    case OptionKind::interval:
    case OptionKind::config: return true;
    case OptionKind::deferred: return option.argument != nullptr;
    default: return false;
  }
}

}  // namespace

bool scanCommandLine(const std::vector<std::string>& words, Settings& s, OptionTable table,
                     CommandLine* line, Failure* failure) {
  Scan scan;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const Option* option = findOption(word, table);
    if (!option)
      return refuse("Unknown command line argument: " + word + "\n\n" + usageText(table),
                    failure);
    std::string argument;
    if (takesArgument(*option)) {
      // The next word is taken whatever it looks like, so "-ip -v" makes "-v" the target. Only the
      // end of the words counts as a missing argument.
      if (i + 1 == words.size())
        return refuse("Option " + word + " requires an argument\n\n" + usageText(table),
                      failure);
      argument = words[++i];
    }
    switch (option->kind) {
      case OptionKind::text: textOf(s, option->text) = argument; break;
      case OptionKind::path:
        textOf(s, option->text) = absolutePath(argument, s.homedir, s.startDir);
        break;
      case OptionKind::target:
        textOf(s, option->text) = argument;
        markGiven(scan, option->text);
        break;
      case OptionKind::argument: line->arguments.*option->argument = argument; break;
      case OptionKind::flag: s.*option->flag = option->value; break;
      case OptionKind::only: s.family = option->family; break;
      case OptionKind::pint:
        s.pint = argument;
        if (containsLetter(argument))
          return refuse(
              "The value of pint must not contain anything but decimal numbers\nAborting...\n",
              failure);
        break;
      case OptionKind::interval:
        if (!readInterval(*option, word, argument, s, failure)) return false;
        break;
      case OptionKind::config:
        if (!reloadConfigFile(argument, s, failure)) return false;
        break;
      case OptionKind::noPager: line->noPager = true; break;
      case OptionKind::deferred:
        if (option->argument) line->arguments.*option->argument = argument;
        if (!scan.deferred || option->rank < scan.deferred->rank) scan.deferred = option;
        break;
      case OptionKind::immediate:
        // Immediate commands act on what the words to their left have set.
        line->command = option;
        return true;
    }
  }
  // Reaching the end without an immediate command leaves the deferred one, or null for a start.
  // The target rules apply to a start alone: beside a deferred command, "-ip a" changes that
  // target and keeps the configured fallback and other family.
  line->command = scan.deferred;
  if (!line->command) replaceTargets(scan, s);
  return true;
}

const Option* requestedCommand(const std::vector<std::string>& words, OptionTable table) {
  const Option* deferred = nullptr;
  for (size_t i = 0; i < words.size(); ++i) {
    const Option* option = findOption(words[i], table);
    // The increment runs only for options that take an argument, and it steps over that argument
    // so it is not looked up as an option. Argument values are not examined here.
    if (!option || (takesArgument(*option) && ++i == words.size())) return nullptr;
    if (option->kind == OptionKind::immediate) return option;
    if (option->kind == OptionKind::deferred && (!deferred || option->rank < deferred->rank))
      deferred = option;
  }
  return deferred;
}

std::string usageText(OptionTable table) {
  std::string text = "usage:  kelvo [OPTIONS] [-ip <ip>] [-ip6 <ipv6>]\n Options are as follows:\n";
  for (size_t i = 0; i < table.count; ++i)
    if (table.rows[i].usage) text += std::string(table.rows[i].usage) + "\n";
  return text + "\n See manpage for further information.\n";
}
