// Putting a question to the user for an event, and what settles it without the app: the lines
// Claude Code appends to the session's transcript when the user goes on in the terminal instead.
#pragma once

#include <optional>
#include <string>

#include "bridge/wait.h"
#include "context/git.h"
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

// What a handler puts to the user: the status word, the one-line summary and the message.
struct Prompt {
  std::string status;
  std::string summary;
  std::string message;
  std::optional<std::string> fileKey = std::nullopt;
};

// Puts `prompt` to the user for the event's session and folder, with the project's facts, and
// waits (see bridge::sendToVoxbellAndWait): the answer, or nullopt after the time-out.
[[nodiscard]] std::optional<std::string> askUser(const hook::HookInput& input,
                                                 const context::ProjectInfo& project,
                                                 bridge::TranscriptWatch terminal,
                                                 const Prompt& prompt);

}  // namespace voxbell::handlers
