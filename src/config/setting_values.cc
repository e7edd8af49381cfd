/*
 * Parses the gateway and sla texts and words their refusals. readGatewaySetting tries its two
 * keywords first and leaves other text to isNumericAddress, where getaddrinfo judges it without a
 * lookup. readSlaPercent checks the characters itself before strtod converts them.
 */
#include "config/setting_values.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

bool isNumericAddress(const std::string& text, Family family) {
  std::string address = text;
  const size_t zone = text.find('%');
  if (zone != std::string::npos) {
    // Refuses a zone on IPv4 and an empty zone: in "fe80::1%" the sign is at index 7 and the size
    // is 8.
    if (family != Family::ipv6 || zone + 1 == text.size()) return false;
    address = text.substr(0, zone);
  }
  // c_str() would end at an embedded null character, and only the part before it would be judged.
  if (address.empty() || address.find('\0') != std::string::npos) return false;
  // Only the text is read: a numeric host is never looked up.
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = socketFamilyOf(family);
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

bool readGatewaySetting(const std::string& text, Family family, GatewaySetting* setting) {
  *setting = GatewaySetting();
  if (text == "auto") return true;
  if (text == "none") {
    setting->kind = GatewaySetting::Kind::none;
    return true;
  }
  if (!isNumericAddress(text, family)) return false;
  setting->kind = GatewaySetting::Kind::address;
  // The whole text is kept, zone included, although only the part before "%" was checked as an
  // address.
  setting->address = text;
  return true;
}

std::string gatewayRefusal(Family family, const std::string& text) {
  static const char* const kKeys[] = {"gateway", "gateway6"};
  return std::string("kelvo: the value of ") + kKeys[indexOf(family)] +
         " must be auto, none or an " + familyName(family) + " address, not '" + text + "'\n";
}

bool readSlaPercent(const std::string& text, double* percent) {
  size_t digits = 0;
  size_t points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else
      return false;
  }
  if (digits == 0 || points > 1 || text.size() > 20) return false;
  // The process stays in the C locale, so the point is the decimal point.
  *percent = std::strtod(text.c_str(), nullptr);
  // *percent is already written when the range fails: "100.001" leaves 100.001 there and returns
  // false, so callers must go by the result.
  return *percent > 0 && *percent <= 100;
}

std::string slaRefusal(const std::string& text) {
  return "kelvo: the value of sla must be a percentage above 0 and at most 100, such as 99.9, "
         "not '" + text + "'\n";
}
