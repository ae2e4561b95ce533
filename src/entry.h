// The program's entry point: read and decode the event, filter it, hand it to one handler of the
// agent's event model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agents/agents.h"

namespace voxbell {

// The hook's own command line, as the registration gives it.
struct HookArguments {
  const agents::AgentModel* agent = nullptr;  // --agent NAME; nullptr: none named
  int permissionWaitSeconds = 0;              // --permission-wait SECONDS (0: the default)
  bool askWhenUnattended = false;             // --unattended ask
  // --event NAME: the event the registration is for, where the agent's events do not say.
  std::string event;
  bool version = false;              // --version
  bool help = false;                 // -h, --help
  std::vector<std::string> ignored;  // what it does not know, for the log

  // The agent the arguments name, else the agent of a registration that names none.
  [[nodiscard]] const agents::AgentModel& agentModel() const {
    return agent != nullptr ? *agent : agents::defaultAgent();
  }
};

// Reads the arguments after the program name. Never fails: what it does not understand is
// listed in `ignored`. The setup tool reads its registrations with it too.
[[nodiscard]] HookArguments parseHookArguments(const std::vector<std::string>& args);

// The arguments that parseHookArguments reads back as `args` (`ignored` and `version` left out):
// what the setup tool registers.
[[nodiscard]] std::vector<std::string> hookArgumentList(const HookArguments& args);

// Runs the whole hook on this process's standard input and ends the process. With --version it
// prints its name, version and identity instead, with --help how it is used; neither reads the
// standard input.
[[noreturn]] void runHook(int argc = 0, char** argv = nullptr);

}  // namespace voxbell
