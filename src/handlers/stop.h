// The end of an agent turn: the final reply goes to the user, the spoken answer comes back.
#pragma once

#include <string>

#include "bridge/wait.h"
#include "context/git.h"
#include "hook/input.h"

namespace voxbell::handlers {

// The file key of a turn's end: "stop-<process id>", so that each turn's end has files of its own
// and a late answer to an earlier one never reaches it; kTurnEndFiles is what they begin with
// (a turn's end removes the files of the session's earlier ones).
inline constexpr const char* kTurnEndFiles = "stop";
[[nodiscard]] std::string turnEndFileKey();

// Logs the final reply and, when it is not empty, puts it to the user for at most the agent's
// turn's-end wait; when the user answers with a non-empty text, prints a block decision carrying
// it (the agent's next instruction).
void relayFinalReply(const hook::HookInput& input, const context::ProjectInfo& project,
                     bridge::TranscriptWatch terminal, const std::string& reply);

// Claude Code's turn end: the reply of the event, else the transcript's last one, relayed.
// Returns when done; the caller ends the process with 0.
void handleStopEvent(const hook::HookInput& input);

}  // namespace voxbell::handlers
