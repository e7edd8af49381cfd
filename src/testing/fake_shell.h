// A scripted stand-in for the shell behind shellPipe, for the unit tests of
// the probe and the monitoring cycle: each command opened gets the next
// scripted reply (its output and its close status) and is remembered.
#ifndef KELVO_TESTING_FAKE_SHELL_H
#define KELVO_TESTING_FAKE_SHELL_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "monitor/probe.h"

namespace fakeshell {

struct Reply {
  std::string output;
  int status = 0;
};

struct Script {
  std::vector<Reply> replies;  // used in turn; past the end every probe answers
  std::vector<std::string> commands;
  bool openFails = false;
  // Called with the number of commands opened so far, before the reply is
  // handed out; lets a test end a loop that never returns.
  std::function<void(size_t)> onOpen;
};

inline Script script;
inline int closeStatus = 0;

inline FILE* open(const char* command, const char*) {
  script.commands.push_back(command);
  if (script.onOpen) script.onOpen(script.commands.size());
  if (script.openFails) return nullptr;
  const size_t index = script.commands.size() - 1;
  const Reply reply = index < script.replies.size() ? script.replies[index] : Reply{};
  FILE* pipe = std::tmpfile();
  std::fwrite(reply.output.data(), 1, reply.output.size(), pipe);
  std::rewind(pipe);
  closeStatus = reply.status;
  return pipe;
}

inline int close(FILE* pipe) {
  std::fclose(pipe);
  return closeStatus;
}

// Installs the fake for the lifetime of the object with a fresh script.
struct Installed {
  ShellPipe saved = shellPipe;
  explicit Installed(std::vector<Reply> replies = {}) {
    script = Script{};
    script.replies = std::move(replies);
    shellPipe = {open, close};
  }
  ~Installed() { shellPipe = saved; }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

}  // namespace fakeshell

#endif
