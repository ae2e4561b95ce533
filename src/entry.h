// The program's entry point: read and decode the event, filter it, hand it to one handler of the
// agent's event model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/agent.h"

namespace voxbell {

// The hook's own command line, as the registration gives it.
struct HookArguments {
  hook::Agent agent = hook::Agent::claudeCode;  // --agent claude-code|codex
  int permissionWaitSeconds = 0;                // --permission-wait SECONDS (0: the default)
  bool askWhenUnattended = false;               // --unattended ask
  bool version = false;                         // --version
  std::vector<std::string> ignored;             // what it does not know, for the log
};

// Reads the arguments after the program name. Never fails: what it does not understand is
// listed in `ignored`.
[[nodiscard]] HookArguments parseHookArguments(const std::vector<std::string>& args);

// Runs the whole hook on this process's standard input and ends the process. With --version it
// prints its name, version and identity instead.
[[noreturn]] void runHook(int argc = 0, char** argv = nullptr);

}  // namespace voxbell
