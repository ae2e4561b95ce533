// The transcript lines that tell what happened in Claude Code's own terminal while a hook waits:
// a tool call, its start and its result, a prompt queued and taken; and what the end of the
// current turn shows when a hook starts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxbell::context {

// The ids of the tool calls a transcript line shows for `toolName` with `input`: the matching
// "tool_use" blocks of an "assistant" entry, in their order (a message may hold several
// identical calls).
[[nodiscard]] std::vector<std::string> toolCallIdsOfLine(std::string_view line,
                                                         const std::string& toolName,
                                                         const nlohmann::json& input);

// The ids of the tool calls a transcript line tells were decided: the "tool_result" blocks of a
// "user" entry (the call ran or was refused), a "call-started" entry (an allowed call began,
// Claude Code 2.1.349). Lines of megabytes (tool output) are not parsed: their result ids are
// picked out of the text.
[[nodiscard]] std::vector<std::string> decidedCallIdsOfLine(std::string_view line);

// The text of a prompt queued while the agent was busy (a "queue-operation" entry whose operation
// is "enqueue"; "" when it names none), or nullopt when the line is no such entry.
[[nodiscard]] std::optional<std::string> queuedPromptOfLine(std::string_view line);

// True when a prompt is Claude Code's notice that a background task (a subagent, a shell command)
// finished, which nobody typed.
[[nodiscard]] bool isTaskNotification(std::string_view prompt);

// A request's tool call as the event gives it.
struct RequestedCall {
  std::string tool;
  nlohmann::json input;
};

// What the transcript's current turn shows at byte `end`, read backwards from there to the
// turn's first line (the last "user" entry that is no tool result) or at most kTurnLookback
// bytes, whichever comes first; without a call to look for, only back to the last tool result:
// what was queued before it was folded into the turn with it.
struct TurnTail {
  // Prompts queued in the terminal and not taken since (an "enqueue" with no later "dequeue", nor
  // a "remove" of the same prompt), oldest first: Claude Code holds them until the hooks of the
  // turn's end have ended.
  std::vector<std::string> queued;
  // The turn's calls of the requested tool with its input that are neither started nor
  // answered, oldest first: the request is about one of them.
  std::vector<std::string> openCalls;
  bool readable = false;  // the file could be read
};
inline constexpr uint64_t kTurnLookback = uint64_t{16} << 20;
[[nodiscard]] TurnTail readTurnTail(const std::string& path, uint64_t end,
                                    const std::optional<RequestedCall>& call = std::nullopt);

}  // namespace voxbell::context
