/*
 * Parses, prints and updates the counters by cause. addCauseCounts reads the whole file, adds to
 * one family's totals and replaces the file with the text of all counters. A line the parser skips
 * is therefore gone after the next update, and its counter is written as 0 unless another line
 * gave it.
 */
#include "store/cause_counter_file.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/files.h"

namespace {

bool readFamily(const std::string& word, int* index) {
  // The index has to agree with indexOf(Family), by which causeCountersText and addCauseCounts
  // reach the same arrays.
  if (word != "4" && word != "6") return false;
  *index = word == "4" ? 0 : 1;
  return true;
}

// A whole number, at most 18 digits, with an optional minus: an edited
// file may hold anything, a number out of range included.
bool readNumber(const std::string& word, long long* value) {
  const size_t digits = word.size() - (word.size() > 0 && word[0] == '-' ? 1 : 0);
  // Any 18 digits fit a long long, so strtoll cannot overflow; a lone "-" has no digits and fails
  // here.
  if (digits == 0 || digits > 18) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(word.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

CauseCounters readCauseCounters(const std::string& path) {
  CauseCounters counters;
  std::string content;
  if (!readWholeFile(path, &content)) return counters;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string family, word, first, second, rest;
    int i = 0;
    if (!(fields >> family >> word >> first) || !readFamily(family, &i)) continue;
    long long number = 0;
    if (!readNumber(first, &number)) continue;
    if (word == "counted") {
      if (fields >> rest) continue;
      counters.counted[i] = true;
      counters.countedDrops[i] = number;
      continue;
    }
    long long seconds = 0;
    // Nothing is stored before every field has passed: "4 link 1 2 3" leaves link at 0 instead of
    // taking 1 and 2.
    if (!(fields >> second) || !readNumber(second, &seconds) || (fields >> rest)) continue;
    // causeNamed would not do here: it turns a word such as "wifi" into unknown, whose own counts
    // would then be overwritten.
    for (const Cause cause : kCauses) {
      if (word != causeName(cause)) continue;
      // Assigned, not added: of two lines for the same family and cause the later one holds.
      counters.families[i].outages[indexOf(cause)] = number;
      counters.families[i].seconds[indexOf(cause)] = seconds;
    }
  }
  return counters;
}

std::string causeCountersText(const CauseCounters& counters) {
  std::string text;
  for (const Family family : kFamilies) {
    const int i = indexOf(family);
    const std::string digit(1, familyDigit(family));
    for (const Cause cause : kCauses)
      text += digit + " " + causeName(cause) + " " +
              std::to_string(counters.families[i].outages[indexOf(cause)]) + " " +
              std::to_string(counters.families[i].seconds[indexOf(cause)]) + "\n";
    if (counters.counted[i])
      text += digit + " counted " + std::to_string(counters.countedDrops[i]) + "\n";
  }
  return text;
}

bool addCauseCounts(const std::string& path, Family family, const CauseTotals& added,
                    long long drops, Failure* failure) {
  CauseCounters counters = readCauseCounters(path);
  const int i = indexOf(family);
  for (const Cause cause : kCauses) {
    counters.families[i].outages[indexOf(cause)] += added.outages[indexOf(cause)];
    counters.families[i].seconds[indexOf(cause)] += added.seconds[indexOf(cause)];
  }
  counters.counted[i] = true;
  // Replaced, unlike the sums above, because drops is already the family's total.
  counters.countedDrops[i] = drops;
  if (replaceFile(path, causeCountersText(counters), failure)) return true;
  failure->text = "Could not overwrite " + path + "...\n";
  return false;
}
