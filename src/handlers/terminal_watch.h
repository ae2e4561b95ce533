// What settles a prompt without the app: the lines Claude Code appends to the session's
// transcript when the user goes on in the terminal instead.
#pragma once

#include "bridge/wait.h"
#include "hook/input.h"

namespace voxbell::handlers {

// Which tool call the prompt is about, if any.
enum class ToolCallOf {
  none,        // a Stop: only a prompt typed meanwhile settles it
  transcript,  // the last call in the transcript with the request's tool and input
  event,       // the event's own "tool_use_id" (PreToolUse)
};

// Follows the transcript from its present end: a prompt queued there, or the result of the tool
// call (the request was answered in Claude Code's own dialog), ends the wait. Without a readable
// transcript the watch is empty and the other endings remain.
[[nodiscard]] bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call);

}  // namespace voxbell::handlers
