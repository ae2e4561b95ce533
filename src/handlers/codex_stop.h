// Codex's turn end: the final reply, or, in plan mode, the plan it proposed, read out. A hook
// cannot approve a plan in Codex (its Stop decision leaves it in Plan mode), so approval stays
// with Codex's own "Implement this plan?" dialog; spoken words go back as changes to the plan.
#pragma once

#include <optional>
#include <string>

#include "hook/input.h"

namespace voxbell::handlers {

// What the user hears after a plan: how to implement it, and what their words do.
inline constexpr const char* kCodexPlanNote =
    "To implement the plan, choose \"Yes, implement this plan\" in Codex's terminal. What you say "
    "here goes back to Codex as changes to the plan.";

// The plan prompt's message: the reply, the plan and kCodexPlanNote, each trimmed, a blank line
// between them.
[[nodiscard]] std::string codexPlanMessage(const std::string& reply, const std::string& plan);

// What an answer to a Codex plan sends back: the user's trimmed words, Codex's next instruction;
// nullopt (the turn ends and Codex shows its own dialog) for an empty answer and for a bare
// choice ("approve", "allow", "yes", "reject", "deny", "no"), which no instruction can carry out.
[[nodiscard]] std::optional<std::string> codexPlanAnswer(const std::string& response);

// The reply of the event (else the turn's own last reply in the transcript) relayed as for Claude
// Code; when the turn proposed a plan not yet put (in the transcript: Codex cuts it out of the
// reply), the reply and the plan are read out together. Returns when done.
void handleCodexStopEvent(const hook::HookInput& input);

}  // namespace voxbell::handlers
