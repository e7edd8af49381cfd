// Where the fault of a confirmed drop lies: the cable or radio link of this
// machine, the router, the name service or the provider. Decided once per
// outage, after the fallback was silent too and before the down hook, from
// what the routing table, the interface and one probe of the gateway say.
#ifndef KELVO_MONITOR_CAUSE_H
#define KELVO_MONITOR_CAUSE_H

#include <optional>
#include <string>

#include "config/settings.h"
#include "monitor/outside.h"
#include "monitor/probe.h"
#include "store/cause.h"

struct CauseFinding {
  Cause cause = Cause::unknown;
  // The gateway asked, as it was pinged; empty when none was known or the
  // decision ended before it.
  std::string gateway;
  bool gatewayAnswered = false;
};

// Notes in knownInterface the interface the family's probes leave by, when
// the tables tell one now: iface when it names an interface; else the one
// the route to a numeric target leaves by, or for a target given by name
// the default route's. An interface taken down took its routes along, and
// then knownInterface stays as it was. Returns the family's default gateway
// as read (none when the table cannot be read).
Gateway noteProbeInterface(const FamilyConfig& config, const Settings& settings,
                           const Outside& outside, std::string& knownInterface);

// Decides, in this order: link when the interface (the current one, or
// the last one known, which knownInterface keeps) is gone, down, without
// carrier or without an address of the family; local when the gateway
// does not answer a probe of the target's form; dns when the gateway
// answers and the target or the fallback, given by name, does not
// resolve within the probes' reply wait (looked up while the gateway is
// probed, so that it adds no time of its own); provider when the gateway
// answers; unknown when no gateway is known (gateway=none, or no default
// route) and the link is up. The gateway probe's output is appended to
// output. A value when a stop signal ended the probe or a lookup: nothing
// is decided then.
std::optional<LoopEnd> decideCause(const FamilyConfig& config, const Settings& settings,
                                   const ProbeLines& lines, const Outside& outside,
                                   std::string& knownInterface, ProbeOutput& output,
                                   CauseFinding* finding);

#endif
