// Codex's turn end: the final reply, or, in plan mode, the plan it proposed, put to the user.
#pragma once

#include <optional>
#include <string>

#include "hook/input.h"

namespace voxbell::handlers {

// What an answer to a Codex plan asks for: the reason Codex goes on with (nullopt: the turn ends
// and the plan waits). "allow" or "approve" as the first answer (of an answer object, or the
// whole trimmed text) approves: "Implement the plan.", as Codex's own choice says; "deny" or
// "reject" ends the turn; any other words are the user's feedback, as spoken.
[[nodiscard]] std::optional<std::string> codexPlanAnswer(const std::string& response);

// The reply of the event (else the transcript's last one) relayed as for Claude Code; when the
// turn proposed a plan (in the transcript: Codex cuts it out of the reply), the plan and the
// reply are put to the user as a plan to approve. Returns when done.
void handleCodexStopEvent(const hook::HookInput& input);

}  // namespace voxbell::handlers
