// The end of an agent turn: the final reply goes to the user, the spoken answer comes back.
#pragma once

#include <string>

#include "bridge/wait.h"
#include "context/git.h"
#include "hook/input.h"

namespace voxbell::handlers {

// Logs the final reply and, when it is not empty, puts it to the user for at most the agent's
// turn's-end wait; when the user answers with a non-empty text, prints a block decision carrying
// it (the agent's next instruction).
void relayFinalReply(const hook::HookInput& input, const context::ProjectInfo& project,
                     bridge::TranscriptWatch terminal, const std::string& reply);

// Claude Code's turn end: the reply of the event, else the transcript's last one, relayed.
// Returns when done; the caller ends the process with 0.
void handleStopEvent(const hook::HookInput& input);

}  // namespace voxbell::handlers
