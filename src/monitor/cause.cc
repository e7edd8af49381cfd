#include "monitor/cause.h"

#include <vector>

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

// The family's targets given by name, which the name service must know.
std::vector<std::string> namesOf(const FamilyConfig& config) {
  std::vector<std::string> names;
  for (const std::string* host : {&config.target, &config.fallback})
    if (!host->empty() && !isNumericAddress(*host, config.family)) names.push_back(*host);
  return names;
}

}  // namespace

Gateway noteProbeInterface(const FamilyConfig& config, const Settings& settings,
                           const Outside& outside, std::string& knownInterface) {
  Gateway routed;
  if (!outside.defaultGateway(config.family, &routed)) routed = Gateway();
  InterfaceState state;
  std::string current = routed.interface;
  if (!settings.iface.empty() && outside.interfaceState(settings.iface, config.family, &state) &&
      state.exists)
    current = settings.iface;
  else if (isNumericAddress(config.target, config.family))
    current = outside.routeInterface(config.family, config.target);
  if (!current.empty()) knownInterface = current;
  return routed;
}

std::optional<LoopEnd> decideCause(const FamilyConfig& config, const Settings& settings,
                                   const ProbeLines& lines, const Outside& outside,
                                   std::string& knownInterface, ProbeOutput& output,
                                   CauseFinding* finding) {
  *finding = CauseFinding();
  const Gateway routed = noteProbeInterface(config, settings, outside, knownInterface);
  InterfaceState state;
  if (!knownInterface.empty() &&
      outside.interfaceState(knownInterface, config.family, &state) && linkIsDown(state)) {
    finding->cause = Cause::link;
    return std::nullopt;
  }

  const Gateway gateway = chosenGateway(config, routed, knownInterface);
  if (gateway.address.empty()) return std::nullopt;
  const std::string address = gatewayPingAddress(gateway);
  // The names are looked up while the gateway is probed, so that a silent
  // name service costs no more time than the probe does. A stop signal
  // during the probe ends the lookups' wait too, and only then is taken.
  GatewayAnswer answer = GatewayAnswer::unasked;
  const auto askGateway = [&] { answer = probeGateway(lines, address, outside, output); };
  const std::vector<std::string> names = namesOf(config);
  std::vector<Resolution> found;
  if (names.empty())
    askGateway();
  else
    found = outside.resolve(names, config.family, replyWaitSeconds(settings), askGateway);
  switch (answer) {
    case GatewayAnswer::stopped: return stoppedEnd(outside);
    case GatewayAnswer::unasked: return std::nullopt;
    case GatewayAnswer::silent:
      finding->gateway = address;
      finding->cause = Cause::local;
      return std::nullopt;
    case GatewayAnswer::answered: break;
  }
  for (const Resolution& name : found)
    if (name.outcome == Resolution::Outcome::stopped) return stoppedEnd(outside);
  finding->gateway = address;
  finding->gatewayAnswered = true;
  finding->cause = Cause::provider;
  for (const Resolution& name : found)
    if (name.outcome == Resolution::Outcome::failed) finding->cause = Cause::dns;
  return std::nullopt;
}
