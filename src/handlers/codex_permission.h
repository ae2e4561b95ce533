// A Codex tool call that needs the user's consent. Codex runs the hook before its own terminal
// prompt and cannot take an answer there while the hook waits, so the wait is short (the row's
// permission wait); its choices and answers are read as every agent's are, under its "always"
// policy.
#pragma once

#include "hook/input.h"

namespace voxbell::handlers {

// Allows at once under the session's memory; otherwise asks the user for at most the
// registration's permission wait (else the agent's) and prints the decision in the agent's form,
// or nothing (Codex then asks in its terminal). Its context is the model's reason for the call,
// else the turn's own last words. Returns when done.
void handleCodexPermissionRequest(const hook::HookInput& input);

}  // namespace voxbell::handlers
