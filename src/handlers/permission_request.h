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

}  // namespace voxbell::handlers
