// A tool call that needs the user's consent.
#pragma once

#include <optional>
#include <string>

#include "hook/input.h"

namespace voxbell::handlers {

// Why what the hook keeps for the session lets the request pass unasked (the log line), or
// nullopt. For an agent that takes rules, only the bypass flag: every other grant was handed to
// it, so a request that reaches the hook is one it chose to ask about. For one that does not, only
// an exact command kept for the session, byte for byte, in the same folder; never a bypass flag.
// A request that reaches the hook's own files never passes.
[[nodiscard]] std::optional<std::string> passesUnasked(const hook::HookInput& input);

// Allows at once when passesUnasked says so; otherwise asks the user
// through the app and prints the decision, or prints nothing when no answer comes. Returns when
// done; the caller ends the process with status 0.
void handlePermissionRequestEvent(const hook::HookInput& input);

// How long a request waits for a spoken answer while it holds the agent's terminal: the
// registration's --permission-wait, else the agent's permission wait (0: as long as any prompt).
[[nodiscard]] int permissionWaitOf(const hook::HookInput& input);

// A request of an agent that runs the hook before its own terminal prompt and cannot take an
// answer there while the hook waits (Codex, Qwen Code): allows at once under the session's
// memory; otherwise asks the user for at most permissionWaitOf(input), with `context` (called
// only then) as the words around the call, and prints the decision in the agent's form, or
// nothing (the agent then asks in its terminal). Returns when done.
void askPermissionHoldingTerminal(const hook::HookInput& input,
                                  std::optional<std::string> (*context)(const hook::HookInput&));

}  // namespace voxbell::handlers
