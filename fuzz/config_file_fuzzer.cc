// Arbitrary bytes as a configuration file.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_file.h"
#include "config/settings.h"

namespace {

std::string scratchPath;

void removeScratch() { unlink(scratchPath.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/kelvo-fuzz-config-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  close(fd);
  scratchPath = path;
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratchPath.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  Settings settings = defaultSettings("/home/fuzz", "/work");
  Failure failure;
  const bool ok = readConfigFile(scratchPath, settings, &failure);
  // A refusal is a whole message of lines; a file read to its end has none.
  if (ok != failure.text.empty()) std::abort();
  if (!ok && failure.text.back() != '\n') std::abort();
  // A packet interval with a letter in it is always refused.
  if (ok)
    for (unsigned char c : settings.pint)
      if (std::isalpha(c)) std::abort();
  return 0;
}
