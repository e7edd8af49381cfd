#include "monitor/cause.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_outside.h"

namespace {

const InterfaceState kUp = {true, true, true, true};

// A machine whose IPv4 probes leave by eth0 towards 192.0.2.1 and whose
// IPv6 ones leave by eth0 towards the router's link-local address; the
// targets are numeric and answer nothing.
struct Machine {
  Settings settings = defaultSettings("/home/a", "/home/a");
  fake::World world;
  std::string knownInterface;
  ProbeOutput output;

  Machine() {
    FamilyConfig& v4 = settings.of(Family::ipv4);
    v4.target = "203.0.113.1";
    v4.fallback = "203.0.113.2";
    FamilyConfig& v6 = settings.of(Family::ipv6);
    v6.target = "2001:db8:ff::1";
    v6.enabled = true;
    settings.pwait = "1";
    world.gateways[0] = {"192.0.2.1", "eth0", false};
    world.gateways[1] = {"fe80::1", "eth0", false};
    world.routes = {{"203.0.113.1", "eth0"}, {"2001:db8:ff::1", "eth0"}};
    world.interfaces = {{"eth0", kUp}, {"wlan0", kUp}};
    appendOutput(output, "target\n", 7);
  }

  struct Decided {
    CauseFinding finding;
    std::optional<LoopEnd> end;
  };
  Decided decide(Family family = Family::ipv4) {
    Decided decided;
    const ProbeCommands commands = buildProbeCommands(settings);
    decided.end = decideCause(settings.of(family), settings, commands.of(family), world.outside(),
                              knownInterface, output, &decided.finding);
    return decided;
  }
};

struct CauseCase {
  const char* name;
  std::function<void(Machine&)> arrange;
  Cause cause;
  const char* gateway;                 // as asked, "" for none
  std::vector<std::string> commands;   // the shell's, in order
};

const char kPing4[] = "ping -i 1.0 -W 1 -n -c 2 ";
const std::string kGatewayPing = std::string(kPing4) + "192.0.2.1 2>&1";

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

class DecideCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(DecideCause, InTheIssuesOrder) {
  const CauseCase& c = GetParam();
  Machine machine;
  c.arrange(machine);
  const Machine::Decided decided = machine.decide();
  EXPECT_FALSE(decided.end);
  EXPECT_EQ(causeName(decided.finding.cause), std::string(causeName(c.cause)));
  EXPECT_EQ(decided.finding.gateway, c.gateway);
  EXPECT_EQ(machine.world.commands, c.commands);
}

const CauseCase kCauseCases[] = {
    {"the interface is down", [](Machine& m) { m.world.interfaces["eth0"].up = false; },
     Cause::link, "", {}},
    {"without carrier", [](Machine& m) { m.world.interfaces["eth0"].carrier = false; },
     Cause::link, "", {}},
    {"without an address of the family",
     [](Machine& m) { m.world.interfaces["eth0"].hasAddress = false; }, Cause::link, "", {}},
    // Taken down, the interface took its routes along: the last one known
    // is looked at.
    {"gone with its routes",
     [](Machine& m) {
       m.world.routes.clear();
       m.world.gateways[0] = Gateway();
       m.world.interfaces.erase("eth0");
       m.knownInterface = "eth0";
     },
     Cause::link, "", {}},
    {"iface names another interface, which is down",
     [](Machine& m) {
       m.settings.iface = "wlan0";
       m.world.interfaces["wlan0"].carrier = false;
     },
     Cause::link, "", {}},
    {"the gateway is silent", [](Machine& m) { m.world.script({{"no reply\n", 1}}); },
     Cause::local, "192.0.2.1", {kGatewayPing}},
    {"the gateway answers", [](Machine& m) { m.world.script({{"reply\n", 0}}); },
     Cause::provider, "192.0.2.1", {kGatewayPing}},
    {"a target's name does not resolve",
     [](Machine& m) {
       m.settings.of(Family::ipv4).target = "target.example";
       m.world.names["target.example"] = {Resolution::Outcome::failed, "no answer"};
     },
     Cause::dns, "192.0.2.1", {kGatewayPing}},
    {"the fallback's name does not resolve",
     [](Machine& m) {
       m.settings.of(Family::ipv4).target = "target.example";
       m.settings.of(Family::ipv4).fallback = "fallback.example";
       m.world.names["fallback.example"] = {Resolution::Outcome::failed, "no answer"};
     },
     Cause::dns, "192.0.2.1", {kGatewayPing}},
    {"names that resolve",
     [](Machine& m) { m.settings.of(Family::ipv4).target = "target.example"; }, Cause::provider,
     "192.0.2.1", {kGatewayPing}},
    // A lookup that could not be made blames nobody.
    {"a name that could not be looked up",
     [](Machine& m) {
       m.settings.of(Family::ipv4).target = "target.example";
       m.world.names["target.example"] = {Resolution::Outcome::unasked, ""};
     },
     Cause::provider, "192.0.2.1", {kGatewayPing}},
    // The gateway is silent: whatever the names do, the router comes first.
    {"a silent gateway before the names",
     [](Machine& m) {
       m.settings.of(Family::ipv4).target = "target.example";
       m.world.names["target.example"] = {Resolution::Outcome::failed, "no answer"};
       m.world.script({{"", 1}});
     },
     Cause::local, "192.0.2.1", {kGatewayPing}},
    {"gateway=none", [](Machine& m) { m.settings.of(Family::ipv4).gateway = "none"; },
     Cause::unknown, "", {}},
    {"no default route", [](Machine& m) { m.world.gateways[0] = Gateway(); }, Cause::unknown, "",
     {}},
    {"a gateway given", [](Machine& m) { m.settings.of(Family::ipv4).gateway = "198.51.100.9"; },
     Cause::provider, "198.51.100.9", {std::string(kPing4) + "198.51.100.9 2>&1"}},
    {"the probe's interface",
     [](Machine& m) {
       m.settings.iface = "wlan0";
       m.settings.pint = "0.5";
     },
     Cause::provider, "192.0.2.1", {"ping -I wlan0 -i 0.5 -W 1 -n -c 2 192.0.2.1 2>&1"}},
    // Without a shell for it the gateway tells nothing.
    {"a gateway probe that cannot run", [](Machine& m) { m.world.script({{"", 0, false, 24}}); },
     Cause::unknown, "", {kGatewayPing}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecideCause, ::testing::ValuesIn(kCauseCases),
                         [](const ::testing::TestParamInfo<CauseCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The names are looked up with the probes' wait for a reply as the limit,
// both at once and while the gateway is probed, so that the lookups take
// no time of their own.
TEST(DecideCauseNames, AreLookedUpWithTheReplyWaitWhileTheGatewayIsAsked) {
  Machine machine;
  machine.settings.of(Family::ipv4).target = "target.example";
  machine.settings.of(Family::ipv4).fallback = "fallback.example";
  machine.decide();
  EXPECT_EQ(machine.world.events,
            (std::vector<std::string>{"resolve target.example 1", "resolve fallback.example 1",
                                      "shell " + kGatewayPing, "lookups answered"}));
  machine.settings.pwait.clear();
  machine.world.script({});
  machine.decide();
  EXPECT_EQ(machine.world.events[0], "resolve target.example 10");
}

// A link-local gateway is pinged on its interface, by ping6 as the target
// is, and its output follows what the probes printed before.
TEST(DecideCauseIpv6, PingsALinkLocalGatewayOnItsInterface) {
  Machine machine;
  machine.world.script({{"gateway replies\n", 0}});
  const Machine::Decided decided = machine.decide(Family::ipv6);
  EXPECT_EQ(decided.finding.cause, Cause::provider);
  EXPECT_EQ(decided.finding.gateway, "fe80::1%eth0");
  EXPECT_EQ(machine.world.commands,
            std::vector<std::string>{"ping6 -i 1.0 -W 1 -n -c 2 fe80::1%eth0"});
  EXPECT_EQ(std::string(machine.output.text), "target\ngateway replies\n");
  // Given without its zone, the same.
  machine.settings.of(Family::ipv6).gateway = "fe80::2";
  machine.world.script({});
  EXPECT_EQ(machine.decide(Family::ipv6).finding.gateway, "fe80::2%eth0");
}

// The interface seen while the routes were there is kept for the drop
// that takes them away.
TEST(DecideCauseInterface, RemembersTheLastInterfaceTheRoutesShowed) {
  Machine machine;
  machine.world.script({{"", 0}});
  machine.decide();
  EXPECT_EQ(machine.knownInterface, "eth0");
  machine.world.routes.clear();
  machine.world.interfaces["eth0"].up = false;
  EXPECT_EQ(machine.decide().finding.cause, Cause::link);
  EXPECT_EQ(machine.knownInterface, "eth0");
}

// A stop signal during the gateway's probe or a lookup ends the decision
// with what the safe point makes of it, and nothing is decided. The safe
// point takes the signal only after the lookups: had it taken it during
// the probe, they would wait out their time for a signal already gone.
TEST(DecideCauseStop, EndsAtASignalDuringTheProbeOrALookup) {
  for (const bool duringLookup : {false, true}) {
    Machine machine;
    machine.settings.of(Family::ipv4).target = "target.example";
    if (duringLookup)
      machine.world.names["target.example"] = {Resolution::Outcome::stopped, ""};
    else
      machine.world.script({{"", 0, true, 0, 0, true}});
    machine.world.onSafePoint = [](int) -> std::optional<LoopEnd> { return fake::scriptedEnd(); };
    const Machine::Decided decided = machine.decide();
    ASSERT_TRUE(decided.end) << duringLookup;
    EXPECT_EQ(decided.end->signal, SIGTERM);
    EXPECT_EQ(machine.world.events.back(), "safe point");
    EXPECT_EQ(machine.world.events.end()[-2], "lookups answered");
    EXPECT_EQ(decided.finding.cause, Cause::unknown);
    EXPECT_EQ(decided.finding.gateway, "");
  }
}

}  // namespace
