// The end of an agent's turn: the reply read out (with a plan the turn proposed), the spoken
// answer back as the agent's next instruction.
#pragma once

#include <string>

#include "handlers/kind.h"

namespace voxbell::handlers {

// The file key of a turn's end: "stop-<process id>", so that each turn's end has files of its own
// and a late answer to an earlier one never reaches it; kTurnEndFiles is what they begin with
// (a turn's end removes the files of the session's earlier ones).
inline constexpr const char* kTurnEndFiles = "stop";
[[nodiscard]] std::string turnEndFileKey();

// A turn's end: settled at once by what the agent's terminal already holds (a prompt queued while
// the turn ended); otherwise the reply (the agent's reader, else the event's last assistant
// message) is put to the user for the row's wait, and a non-empty answer continues the turn. A
// plan the turn proposed is read out with the reply instead (plan.h). An empty reply asks nothing.
extern const PromptKind kTurnEnd;

// Continues the turn with the user's words as the agent's next instruction (the event's form).
void continueTurn(const Asking& asking, const std::string& words);

}  // namespace voxbell::handlers
