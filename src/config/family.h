// The two address families and what tells them apart everywhere: a name
// for people and a digit for files. What else differs between them (a
// probe's program, a record's wording, a snapshot's layout) belongs to the
// module that writes it.
#ifndef KELVO_CONFIG_FAMILY_H
#define KELVO_CONFIG_FAMILY_H

enum class Family { ipv4, ipv6 };

// Both families, IPv4 first: the order in which they are checked, written
// and shown.
extern const Family kFamilies[2];

// The family's place in every per-family array: 0 for IPv4, 1 for IPv6.
inline int indexOf(Family family) { return family == Family::ipv4 ? 0 : 1; }

// "IPv4" or "IPv6".
const char* familyName(Family family);

// '4' or '6', as the history, the hooks and the command line write it.
char familyDigit(Family family);

// "ipv4" or "ipv6", the metrics' and -check's label.
const char* familyLabel(Family family);

// AF_INET or AF_INET6, as the resolver and the sockets name the family.
int socketFamilyOf(Family family);

#endif
