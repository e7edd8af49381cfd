// Arbitrary command lines: the words are the input's pieces between NUL
// bytes. Files named by -config are kept to plain names, which resolve in
// the scratch start directory holding one good and one bad configuration
// file, so that no input can make the scan read a device or a file of the
// machine.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "config/command_line.h"
#include "config/settings.h"

namespace {

std::string scratchDir;

void writeScratch(const char* name, const char* content) {
  FILE* file = std::fopen((scratchDir + "/" + name).c_str(), "w");
  if (!file) std::abort();
  std::fputs(content, file);
  std::fclose(file);
}

// Registered with atexit, so that a replay or a fuzzing session that ends
// normally leaves nothing in the temporary directory.
void removeScratch() {
  for (const char* name : {"a", "b"}) std::remove((scratchDir + "/" + name).c_str());
  rmdir(scratchDir.c_str());
}

bool isScratchName(const std::string& word) {
  if (word.empty() || word.size() > 8) return false;
  for (char c : word)
    if (c < 'a' || c > 'z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/kelvo-fuzz-words-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  scratchDir = dir;
  std::atexit(removeScratch);
  writeScratch("a", "ip=127.0.0.1\nfbip=localhost\nip6=::1\ninterval=20\npint=0.5\n");
  writeScratch("b", "interval=1\nnobeep=maybe\n");
  // The scan's file checks may print warnings; they are not what is tested.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "-config" && !isScratchName(words[i + 1])) return 0;

  Settings settings = defaultSettings(scratchDir, scratchDir);
  CommandLine line;
  Failure failure;
  const bool ok = scanCommandLine(words, settings, optionTable(), &line, &failure);
  // A refusal is a whole message of lines and carries no command.
  if (ok != failure.text.empty()) std::abort();
  if (!ok && failure.text.back() != '\n') std::abort();
  return 0;
}
