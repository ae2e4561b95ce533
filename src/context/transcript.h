// Reads Claude Code's session transcript (JSON Lines): the agent's last reply and the plan slug.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace voxbell::context {

// The reply text of one transcript line: nullopt when the line is not an "assistant" entry that
// decodes, has no content, or its text is empty.
[[nodiscard]] std::optional<std::string> assistantTextOfLine(std::string_view line);

// The text of the last assistant entry with non-empty text, scanning pieces split at the Unicode
// newline set from the end of `text` (which must be valid UTF-8); nullopt when there is none.
[[nodiscard]] std::optional<std::string> lastAssistantMessageIn(std::string_view text);

// The same for a transcript file; nullopt when it is missing, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> extractLastAssistantMessage(const std::string& path);

// The value of the last match of "slug"\s*:\s*"([a-z0-9-]+)" in `text` (matches taken left to
// right without overlap, \s being tab, line feed, form feed, carriage return or a Unicode
// separator); nullopt when there is none.
[[nodiscard]] std::optional<std::string> lastPlanSlugIn(std::string_view text);

// The same for a transcript file; nullopt when it is missing, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> extractPlanSlug(const std::string& path);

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
