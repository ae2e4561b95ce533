// A tool call that needs the user's consent.
#pragma once

#include <optional>
#include <string>

#include "handlers/kind.h"

namespace voxbell::handlers {

// Why what the hook keeps for the session lets the request pass unasked (the log line), or
// nullopt. For an agent that takes rules, only the bypass flag: every other grant was handed to
// it, so a request that reaches the hook is one it chose to ask about. For one that does not, only
// an exact command kept for the session, byte for byte, in the same folder; never a bypass flag.
// A request that reaches the hook's own files never passes.
[[nodiscard]] std::optional<std::string> passesUnasked(const hook::HookInput& input);

// Allows at once when passesUnasked says so; otherwise puts the request to the user for the
// row's wait, with the choices the agent's "always" policy offers and the row's words around the
// call, and answers with the decision, or prints nothing when no answer comes (the agent then
// asks in its own way).
extern const PromptKind kPermission;

}  // namespace voxbell::handlers
