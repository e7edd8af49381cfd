// absolutePath on arbitrary names, home directories and start directories:
// the input's pieces between its first two NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
  const std::string name = input.substr(0, first);
  // The home and start directories the program hands over are absolute.
  const std::string homedir =
      "/" + (first == std::string::npos ? "" : input.substr(first + 1, second - first - 1));
  const std::string startDir = "/" + (second == std::string::npos ? "" : input.substr(second + 1));

  const std::string result = absolutePath(name, homedir, startDir);
  if (name.empty() != result.empty()) std::abort();
  // Applying the rules to their own result changes nothing.
  if (absolutePath(result, homedir, startDir) != result) std::abort();
  // Only names beginning with "." but not "./" may stay relative, unchanged.
  const bool staysRelative = name[0] == '.' && name.compare(0, 2, "./") != 0;
  if (!name.empty() && staysRelative && result != name) std::abort();
  if (!name.empty() && !staysRelative && result[0] != '/') std::abort();
  return 0;
}
