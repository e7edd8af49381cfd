/*
 * Looks up a family's texts and socket constant in two-element tables indexed by indexOf, so each
 * table must list the IPv4 entry first.
 */
#include "config/family.h"

#include <sys/socket.h>

const Family kFamilies[2] = {Family::ipv4, Family::ipv6};

const char* familyName(Family family) {
  static const char* const kNames[] = {"IPv4", "IPv6"};
  return kNames[indexOf(family)];
}

char familyDigit(Family family) { return "46"[indexOf(family)]; }

const char* familyLabel(Family family) {
  static const char* const kLabels[] = {"ipv4", "ipv6"};
  return kLabels[indexOf(family)];
}

int socketFamilyOf(Family family) {
  static const int kSocketFamilies[] = {AF_INET, AF_INET6};
  return kSocketFamilies[indexOf(family)];
}
