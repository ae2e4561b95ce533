// A tool call that needs the user's consent.
#pragma once

#include <optional>
#include <string>

#include "hook/input.h"

namespace voxbell::handlers {

// The string auto-accept rules are matched against: the tool input's file path, else command,
// else URL, else query, else empty.
[[nodiscard]] std::string permissionTarget(const hook::HookInput& input);

// Why the session's memory lets the request pass unasked (the log line: the bypass flag, the
// whole tool, or an exact rule equal to its target), or nullopt. Rules handed to Claude Code are
// its own to apply: a request that reaches the hook is one Claude Code chose to ask about.
[[nodiscard]] std::optional<std::string> passesUnasked(const hook::HookInput& input);

// Allows at once under the session's bypass flag or a matching kept rule; otherwise asks the user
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
