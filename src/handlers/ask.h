// Putting a question to the user for an event, and what settles it without the app: the lines
// Claude Code appends to the transcript when the user goes on in the terminal instead.
#pragma once

#include <optional>
#include <string>

#include "bridge/exchange.h"
#include "context/git.h"
#include "hook/input.h"

namespace voxbell::handlers {

// Which tool call the prompt is about, if any.
enum class ToolCallOf {
  none,        // the end of a turn: only a prompt typed or a task finished meanwhile settles it
  transcript,  // the call in the transcript with the request's tool and input
  event,       // the event's own "tool_use_id" (PreToolUse)
};

// The transcript that holds the event's own lines: a subagent's
// (<transcript without .jsonl>/subagents/agent-<agent_id>.jsonl) when the event comes from one
// (even when that file is not there yet), else the session's; nullopt when the event names none.
[[nodiscard]] std::optional<std::string> eventTranscript(const hook::HookInput& input);

// Follows the event's transcript from its present end: a prompt queued there (a background task's
// notification only for the end of a turn), or the result or start of the request's tool call
// (answered in Claude Code's own dialog), ends the wait. The request's call is the turn's call of
// its tool with its input that is neither started nor answered when the hook starts (all such
// calls when a message holds identical ones); one not written yet is looked for in what is
// appended, and the prompt never waits for it. A subagent's transcript that is not there yet is
// followed from its start once it appears. Logs which tool-use ids it watches, or that none was
// found. At the end of a turn, a prompt already queued when the hook started settles it before
// it goes up (`settledAtStart`). Without a readable transcript the watch is empty and the other
// endings remain.
[[nodiscard]] bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call);

// The agent's prompt log (its row's), followed from its size when the run began (`seen`): a line
// naming the event's session ends the wait. Empty for an agent that has none.
[[nodiscard]] bridge::PromptLogWatch watchPromptLog(const hook::HookInput& input,
                                                    const hook::SessionMarks& seen);

// Puts `prompt` (its status, summary, message and file key) to the user for the event's session
// and folder, with the project's facts; a subagent's prompt says in its summary which agent asks.
// Waits as bridge::sendToVoxbellAndWait does: the answer, or nullopt.
[[nodiscard]] std::optional<std::string> askUser(const hook::HookInput& input,
                                                 const context::ProjectInfo& project,
                                                 bridge::TranscriptWatch terminal,
                                                 bridge::Prompt prompt);

}  // namespace voxbell::handlers
