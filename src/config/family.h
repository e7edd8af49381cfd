// Everything that tells IPv4 and IPv6 apart, in one table: which settings
// each family uses, what its probe runs and says, and how its records and
// status snapshots read. Every other module works on a Family and asks here.
#ifndef KELVO_CONFIG_FAMILY_H
#define KELVO_CONFIG_FAMILY_H

#include <string>

#include "config/settings.h"

// A status snapshot's lines after the empty third one, in order.
enum class StatusField { ip, ip6, interval, dinterval, logFile, logFile6, htmlFile, htmlFile6 };

struct StatusLayout {
  const char* state;             // line 1
  const StatusField* fields;     // lines 4 on
  int fieldCount;
  bool lastLineEnds;             // whether the last line has its line feed
  const char* replaceFailure;    // printed when the file cannot be replaced
  bool failureNamesFile;         // the line is followed by the path and "..."
};

struct FamilyTraits {
  Family family;
  const char* name;    // "IPv4"
  char digit;          // '4', as the history and hook context write it

  // The settings of the family.
  std::string Settings::*target;
  std::string Settings::*fallback;
  std::string Settings::*logFile;
  std::string Settings::*htmlFile;
  std::string Settings::*errfile;
  std::string Settings::*counterFile;
  std::string Settings::*downHook;
  std::string Settings::*upHook;

  // The probe.
  const char* program;            // "ping"
  const char* redirection;        // error output collected or not
  const char* noFallbackLine;
  const char* cannotExecuteMessage;
  const char* targetPipeMessage;  // system log when the target's pipe fails
  bool closeFailureStops;         // a failed close of the target's pipe
  bool notFoundStops;             // the shell found no program (exit 127)

  // The cycle: whether the return is announced before the up hook runs.
  bool announcesBeforeUpHook;

  // The records.
  const char* droppedText;        // " connection dropped " or with a colon
  bool breakAfterDownRecord;      // "<br>" behind the HTML down record
  const char* failedProbeTag;     // "[IPv4] "
  StatusLayout downStatus;
  StatusLayout upStatus;
};

const FamilyTraits& traitsOf(Family family);

// Both families, IPv4 first, the order in which a cycle checks them.
extern const Family kFamilies[2];

#endif
