#include "config/family.h"

namespace {

using F = StatusField;

// IPv4 snapshots carry every target and file; the IPv6 ones stop early, in
// the middle of a line, and the up snapshot shows the IPv6 values where the
// IPv4 ones stand in the others.
const StatusField kFullLayout[] = {F::ip,       F::interval, F::dinterval, F::logFile,
                                   F::htmlFile, F::ip6,      F::logFile6,  F::htmlFile6};
const StatusField kIpv6DownLayout[] = {F::ip,      F::interval, F::dinterval,
                                       F::logFile, F::htmlFile, F::ip6};
const StatusField kIpv6UpLayout[] = {F::ip6, F::interval, F::dinterval, F::logFile6,
                                     F::htmlFile6};

const FamilyTraits kIpv4 = {
    Family::ipv4,
    "IPv4",
    '4',
    &Settings::ip,
    &Settings::fbip,
    &Settings::logFile,
    &Settings::htmlFile,
    &Settings::errfile,
    &Settings::totFile,
    &Settings::cmd4dn,
    &Settings::cmd4up,
    "ping",
    " 2>&1",
    "No fallback ip specified. Assuming connection is unavailable.",
    "Could not execute 'ping'. Place the ping binary with proper permissions somewhere in "
    "your $PATH",
    "popen() failed. Could open pipe to shell. Terminating..",
    true,
    false,
    true,
    " connection dropped ",
    true,
    "[IPv4] ",
    {"DOWN", kFullLayout, 8, true, "Could not remove ", true},
    {"UP", kFullLayout, 8, true, "Could not overwrite status file.. ", false},
};

const FamilyTraits kIpv6 = {
    Family::ipv6,
    "IPv6",
    '6',
    &Settings::ip6,
    &Settings::fbip6,
    &Settings::logFile6,
    &Settings::htmlFile6,
    &Settings::errfile6,
    &Settings::tot6File,
    &Settings::cmd6dn,
    &Settings::cmd6up,
    "ping6",
    "",
    "No IPv6 fallback ip specified. Assuming connection is unavailable.",
    "Could not execute 'ping6'. Place the ping6 binary with proper permissions somewhere in "
    "your $PATH",
    "popen() failed. Could open pipe to shell, reason unknown. Terminating..",
    false,
    true,
    false,
    " connection dropped: ",
    false,
    "[IPv6] ",
    {"IPv6: DOWN", kIpv6DownLayout, 6, false, "Could not remove ", true},
    {"UP", kIpv6UpLayout, 5, false, "Could not overwrite statFile.. ", false},
};

}  // namespace

const Family kFamilies[2] = {Family::ipv4, Family::ipv6};

const FamilyTraits& traitsOf(Family family) { return family == Family::ipv4 ? kIpv4 : kIpv6; }
