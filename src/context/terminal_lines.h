// The transcript lines that tell what happened in Claude Code's own terminal while a hook waits:
// a tool call and its result, a prompt queued.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace voxbell::context {

// The id of the last tool call in an "assistant" entry of the transcript's first `end` bytes
// whose tool is `toolName` and whose input equals `input`: the call a permission request is
// about. Only the last kToolUseLookback bytes are looked at; nullopt when it is not there, or the
// file cannot be read.
[[nodiscard]] std::optional<std::string> toolUseIdBefore(const std::string& path, uint64_t end,
                                                         const std::string& toolName,
                                                         const nlohmann::json& input);
inline constexpr uint64_t kToolUseLookback = 16u << 20;

// The id of the tool call a transcript line shows for `toolName` with `input`: the last such
// "tool_use" block of an "assistant" entry, or a "call-started" entry (written when an allowed
// call starts); nullopt when the line shows none.
[[nodiscard]] std::optional<std::string> toolCallIdOfLine(std::string_view line,
                                                          const std::string& toolName,
                                                          const nlohmann::json& input);

// True when a transcript line is the result of the tool call `toolUseId` (a "user" entry with a
// "tool_result" block for it): the call was allowed or refused, so nobody needs to be asked.
[[nodiscard]] bool isToolResultLine(std::string_view line, std::string_view toolUseId);

// The text of a prompt queued while the agent was busy (a "queue-operation" entry whose operation
// is "enqueue"; "" when it names none), or nullopt when the line is no such entry.
[[nodiscard]] std::optional<std::string> queuedPromptOfLine(std::string_view line);

// True when a prompt is Claude Code's notice that a background task (a subagent, a shell command)
// finished, which nobody typed.
[[nodiscard]] bool isTaskNotification(std::string_view prompt);

}  // namespace voxbell::context
