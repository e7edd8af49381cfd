// A scripted stand-in for the world around the monitor, for the unit tests
// of the probe and the monitoring cycle: each command run through the shell
// gets the next scripted reply (its output, its result and how long it
// runs), hooks are only noted, the clock is a number the test sets and the
// pause and the commands move on, and the safe point ends the cycle when
// the test says so. Everything the monitor asks of it is also noted, in
// order, in events; the network it reads (routes, interfaces, names) is
// what the test puts into the world, by default nothing: no gateway, no
// route, no interface.
#ifndef KELVO_TESTING_FAKE_OUTSIDE_H
#define KELVO_TESTING_FAKE_OUTSIDE_H

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/outside.h"

namespace fake {

struct Reply {
  std::string output;
  int status = 0;
  bool started = true;  // false: the pipe to the shell could not be opened
  int error = 0;
  int seconds = 0;      // how long the command runs
  bool stopped = false;  // a stop signal ends the run, at its end
};

// A reply that takes its time.
inline Reply lasting(int seconds, std::string output, int status) {
  Reply reply;
  reply.output = std::move(output);
  reply.status = status;
  reply.seconds = seconds;
  return reply;
}

// The functions outside() hands out refer to the world: it must outlive
// them and stay where it is.
struct World {
  std::vector<Reply> replies;  // used in turn; past the end every probe answers
  std::vector<std::string> commands;
  std::vector<std::string> hooks;
  std::vector<HookContext> hookContexts;  // beside hooks, one per hook run
  std::vector<int> pauses;
  int safePoints = 0;
  time_t clock = 0;
  time_t steadyOffset = 0;  // how far the wall clock was stepped or moved past the steady one
  double sleepInNextPause = 0;  // seconds the machine sleeps in the next pause
  // A stop signal arrives at this clock while commands run (-1: never);
  // it ends them all there, once.
  time_t stopAt = -1;
  // "shell <command>" as a command starts, "ended <command>" as it ends,
  // "stopped <command>" as a stop or endShells ends it, "hook <command>",
  // "pause <seconds>" and "safe point".
  std::vector<std::string> events;

  // Called with the number of the safe point (from 1); a value ends the cycle.
  std::function<std::optional<LoopEnd>(int)> onSafePoint;
  // Called as the hook would run, so that a test can look at the files then.
  std::function<void(const std::string&)> onHook;

  // The network, by family index where it differs: the default gateways,
  // the interface of the route to each address, the interfaces' states
  // and what a lookup of each name finds (a name not given resolves).
  // Lookups are noted as "resolve NAME SECONDS" in events as they begin,
  // before what runs meanwhile, and "lookups answered" after it.
  Gateway gateways[2];
  std::map<std::string, std::string> routes;
  std::map<std::string, InterfaceState> interfaces;
  std::map<std::string, Resolution> names;

  // Starts a new script: the replies from the first, nothing noted yet.
  void script(std::vector<Reply> next) {
    replies = std::move(next);
    commands.clear();
    hooks.clear();
    hookContexts.clear();
    pauses.clear();
    events.clear();
    running.clear();
    safePoints = 0;
  }

  // A command started and not ended yet.
  struct Running {
    int handle;
    std::string command;
    time_t ends;
    Reply reply;
    ProbeOutput* output;
  };
  std::vector<Running> running;  // in the order they started
  int nextHandle = 0;

  // The next scripted reply, noted as the command starts.
  Reply take(const std::string& command) {
    commands.push_back(command);
    events.push_back("shell " + command);
    const size_t index = commands.size() - 1;
    return index < replies.size() ? replies[index] : Reply{};
  }

  static ShellRun runOf(const Reply& reply) {
    ShellRun run;
    run.started = reply.started;
    run.status = reply.status;
    run.error = reply.error;
    run.stopped = reply.stopped;
    return run;
  }

  void stopAll(const char* word) {
    for (const Running& r : running) events.push_back(word + (" " + r.command));
    running.clear();
  }

  Outside outside() {
    Outside world;
    world.shell = [this](const std::string& command, ProbeOutput& output) {
      const Reply reply = take(command);
      if (reply.started) {
        clock += reply.seconds;
        appendOutput(output, reply.output.data(), reply.output.size());
      }
      return runOf(reply);
    };
    world.startShell = [this](const std::string& command, ProbeOutput& output) {
      const Reply reply = take(command);
      ShellStart started;
      if (!reply.started) {
        started.error = reply.error;
        return started;
      }
      started.handle = nextHandle++;
      running.push_back({started.handle, command, clock + reply.seconds, reply, &output});
      return started;
    };
    // The command that ends first (the first started of those ending at
    // once) ends when the clock gets there, its output appended then.
    world.awaitShell = [this] {
      ShellEnd ended;
      if (running.empty()) return ended;
      size_t first = 0;
      for (size_t i = 1; i < running.size(); ++i)
        if (running[i].ends < running[first].ends) first = i;
      // A stop comes at stopAt, or as a reply that says so ends.
      const bool stopDue = stopAt >= 0 && stopAt <= running[first].ends;
      if (stopDue || running[first].reply.stopped) {
        const time_t at = stopDue ? stopAt : running[first].ends;
        if (at > clock) clock = at;
        stopAt = -1;
        stopAll("stopped");
        ended.run.stopped = true;
        return ended;
      }
      const Running done = running[first];
      running.erase(running.begin() + static_cast<long>(first));
      if (done.ends > clock) clock = done.ends;
      events.push_back("ended " + done.command);
      appendOutput(*done.output, done.reply.output.data(), done.reply.output.size());
      ended.handle = done.handle;
      ended.run = runOf(done.reply);
      return ended;
    };
    world.endShells = [this] { stopAll("stopped"); };
    world.hook = [this](const std::string& command, const HookContext& context) {
      hooks.push_back(command);
      hookContexts.push_back(context);
      events.push_back("hook " + command);
      if (onHook) onHook(command);
    };
    world.now = [this] { return clock; };
    world.wallSeconds = [this] { return static_cast<double>(clock); };
    // The wall clock here never steps; a test that steps it moves clock
    // alone and sets steadyOffset to keep the steady clock where it was.
    world.steady = [this] { return static_cast<double>(clock - steadyOffset); };
    world.pause = [this](int seconds) {
      pauses.push_back(seconds);
      events.push_back("pause " + std::to_string(seconds));
      // A sleep of the machine moves the wall clock on and leaves the
      // steady one where it was, as a suspend does on both systems.
      const double slept = sleepInNextPause;
      sleepInNextPause = 0;
      clock += seconds + static_cast<time_t>(slept);
      steadyOffset += static_cast<time_t>(slept);
      return slept;
    };
    world.safePoint = [this]() -> std::optional<LoopEnd> {
      events.push_back("safe point");
      ++safePoints;
      if (onSafePoint) return onSafePoint(safePoints);
      return std::nullopt;
    };
    world.defaultGateway = [this](Family family, Gateway* gateway) {
      *gateway = gateways[indexOf(family)];
      return true;
    };
    world.routeInterface = [this](Family, const std::string& address) {
      const auto found = routes.find(address);
      return found == routes.end() ? std::string() : found->second;
    };
    world.interfaceState = [this](const std::string& name, Family, InterfaceState* state) {
      const auto found = interfaces.find(name);
      *state = found == interfaces.end() ? InterfaceState() : found->second;
      return true;
    };
    world.resolve = [this](const std::vector<std::string>& hosts, Family, double seconds,
                           const std::function<void()>& meanwhile) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", seconds);
      std::vector<Resolution> found;
      for (const std::string& host : hosts) {
        events.push_back("resolve " + host + " " + limit);
        const auto name = names.find(host);
        found.push_back(name == names.end() ? Resolution() : name->second);
      }
      meanwhile();
      events.push_back("lookups answered");
      return found;
    };
    return world;
  }
};

// The end a safe point hands back in the tests, recognisable by its fields.
inline LoopEnd scriptedEnd() {
  LoopEnd end;
  end.kind = LoopEnd::Kind::stopSignal;
  end.signal = SIGTERM;
  end.status = 128 + SIGTERM;
  return end;
}

}  // namespace fake

#endif
