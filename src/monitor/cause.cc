#include "monitor/cause.h"

#include "config/setting_values.h"

namespace {

bool linkIsDown(const InterfaceState& state) {
  return !state.exists || !state.up || !state.carrier || !state.hasAddress;
}

// The gateway to ask, as the setting names it; its address is empty when
// there is none. A gateway given without a zone is pinged on the interface
// the probes leave by, which a link-local address needs.
Gateway chosenGateway(const FamilyConfig& config, const Gateway& routed,
                      const std::string& interface) {
  GatewaySetting setting;
  readGatewaySetting(config.gateway, config.family, &setting);
  switch (setting.kind) {
    case GatewaySetting::Kind::none: return Gateway();
    case GatewaySetting::Kind::automatic: return routed;
    case GatewaySetting::Kind::address: break;
  }
  Gateway given;
  given.address = setting.address;
  if (setting.address.find('%') == std::string::npos)
    given.interface = routed.interface.empty() ? interface : routed.interface;
  return given;
}

// Whether one of the family's targets, given by name, has no address now;
// a value when a stop signal ended the wait.
std::optional<LoopEnd> namesResolve(const FamilyConfig& config, const Settings& settings,
                                    const Outside& outside, bool* resolve) {
  *resolve = true;
  for (const std::string* host : {&config.target, &config.fallback}) {
    if (host->empty() || isNumericAddress(*host, config.family)) continue;
    const Resolution found = outside.resolve(*host, config.family, replyWaitSeconds(settings));
    if (found.outcome == Resolution::Outcome::stopped) return stoppedEnd(outside);
    if (found.outcome == Resolution::Outcome::failed) {
      *resolve = false;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string probeInterface(const FamilyConfig& config, const Settings& settings,
                           const Outside& outside, const Gateway& routed) {
  InterfaceState state;
  if (!settings.iface.empty() && outside.interfaceState(settings.iface, config.family, &state) &&
      state.exists)
    return settings.iface;
  if (isNumericAddress(config.target, config.family))
    return outside.routeInterface(config.family, config.target);
  return routed.interface;
}

std::optional<LoopEnd> decideCause(const FamilyConfig& config, const Settings& settings,
                                   const ProbeLines& lines, const Outside& outside,
                                   std::string& knownInterface, ProbeOutput& output,
                                   CauseFinding* finding) {
  *finding = CauseFinding();
  Gateway routed;
  if (!outside.defaultGateway(config.family, &routed)) routed = Gateway();
  const std::string current = probeInterface(config, settings, outside, routed);
  if (!current.empty()) knownInterface = current;

  InterfaceState state;
  if (!knownInterface.empty() &&
      outside.interfaceState(knownInterface, config.family, &state) && linkIsDown(state)) {
    finding->cause = Cause::link;
    return std::nullopt;
  }

  const Gateway gateway = chosenGateway(config, routed, knownInterface);
  if (gateway.address.empty()) return std::nullopt;
  const std::string address = gatewayPingAddress(gateway);
  const GatewayProbe probe = probeGateway(lines, address, outside, output);
  switch (probe.outcome) {
    case GatewayProbe::Outcome::ended: return probe.end;
    case GatewayProbe::Outcome::unasked: return std::nullopt;
    case GatewayProbe::Outcome::silent:
      finding->gateway = address;
      finding->cause = Cause::local;
      return std::nullopt;
    case GatewayProbe::Outcome::answered: break;
  }
  finding->gateway = address;
  finding->gatewayAnswered = true;
  bool resolve = true;
  if (std::optional<LoopEnd> end = namesResolve(config, settings, outside, &resolve)) {
    *finding = CauseFinding();
    return end;
  }
  finding->cause = resolve ? Cause::provider : Cause::dns;
  return std::nullopt;
}
