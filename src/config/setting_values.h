// The settings of the search for an outage's cause whose text must be
// read before use: the gateway of each family and the availability a
// contract promises. Both are read as validation checks them and again
// where they are used, from the same text.
#ifndef KELVO_CONFIG_SETTING_VALUES_H
#define KELVO_CONFIG_SETTING_VALUES_H

#include <string>

#include "config/family.h"

// Whether text is a numeric address of the family, not a name; an IPv6
// address may carry its zone (fe80::1%em0), which is not looked up.
bool isNumericAddress(const std::string& text, Family family);

// gateway= and gateway6=: "auto" (the routing table's default gateway),
// "none" (no gateway is asked) or an address of the family.
struct GatewaySetting {
  enum class Kind { automatic, none, address };
  Kind kind = Kind::automatic;
  std::string address;
};
// False for any other text.
bool readGatewaySetting(const std::string& text, Family family, GatewaySetting* setting);

// The refusal of a text readGatewaySetting does not take, naming the
// setting: "kelvo: the value of gateway6 must be auto, none or an IPv6
// address, not 'x'", with its line feed.
std::string gatewayRefusal(Family family, const std::string& text);

// sla=: a percentage above 0 and at most 100, in decimal digits with an
// optional point ("99.9"); false for anything else, the empty text too.
bool readSlaPercent(const std::string& text, double* percent);

// The refusal of a text readSlaPercent does not take, with its line feed.
std::string slaRefusal(const std::string& text);

#endif
