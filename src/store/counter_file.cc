#include "store/counter_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/files.h"

void readCounters(const std::string& path, int& dropCount, int& downSeconds) {
  std::string content;
  if (!readWholeFile(path, &content)) return;
  std::istringstream file(content);
  std::string text;
  if (!std::getline(file, text)) return;
  dropCount = std::atoi(text.c_str());
  if (!std::getline(file, text)) return;
  downSeconds = std::atoi(text.c_str());
}

namespace {

const char kNewCounters[] = "0\n0\n";

}  // namespace

bool writeCounters(const std::string& path, int dropCount, int downSeconds, Failure* failure) {
  const std::string content = std::to_string(dropCount) + "\n" + std::to_string(downSeconds) + "\n";
  if (replaceFile(path, content, failure)) return true;
  failure->text = "Could not overwrite " + path + "...\n";
  return false;
}

bool appendNewCounters(const std::string& path) {
  // Only a file that cannot be opened counts; a write that fails after
  // that (a full disk) leaves the file as it is and start-up goes on.
  FILE* file = openRegularStream(path, "a");
  if (!file) return false;
  std::fputs(kNewCounters, file);
  std::fclose(file);
  return true;
}

bool createNewCounters(const std::string& path) {
  FILE* file = openRegularStream(path, "w");
  if (!file) return false;
  std::fputs(kNewCounters, file);
  std::fclose(file);
  return true;
}
