// formatDuration on every 32-bit number: the text must read back as the
// same number of seconds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/log_file.h"

namespace {

// Two or more digits, and nothing else.
bool isField(const std::string& text) {
  if (text.size() < 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sizeof(int32_t)) return 0;
  int32_t seconds;
  std::memcpy(&seconds, data, sizeof seconds);
  const std::string text = formatDuration(seconds);
  if (seconds < 0) {
    // Below zero the whole value stays in the seconds field.
    if (text != "00:00:" + std::to_string(seconds)) std::abort();
    return 0;
  }
  const size_t first = text.find(':');
  const size_t second = text.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) std::abort();
  const std::string h = text.substr(0, first), m = text.substr(first + 1, second - first - 1),
                    s = text.substr(second + 1);
  if (!isField(h) || !isField(m) || !isField(s) || m.size() != 2 || s.size() != 2) std::abort();
  const long long back = std::atoll(h.c_str()) * 3600 + std::atoll(m.c_str()) * 60 +
                         std::atoll(s.c_str());
  if (back != seconds || std::atoi(m.c_str()) > 59 || std::atoi(s.c_str()) > 59) std::abort();
  return 0;
}
