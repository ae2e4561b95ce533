// Reads Claude Code's session transcript (JSON Lines) for the agent's last reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::context {

// The reply text of one transcript line: nullopt when the line is not an "assistant" entry that
// decodes, has no content, or its text is empty.
[[nodiscard]] std::optional<std::string> assistantTextOfLine(std::string_view line);

// The same for a piece of the transcript (split at the Unicode newline set), passing over at once
// a piece that does not spell "assistant": megabytes of tool output need no parsing.
[[nodiscard]] std::optional<std::string> assistantTextOfPiece(std::string_view piece);

// The text of the last assistant entry with non-empty text, scanning pieces split at the Unicode
// newline set from the end of `text` (which must be valid UTF-8); nullopt when there is none.
[[nodiscard]] std::optional<std::string> lastAssistantMessageIn(std::string_view text);

// The same for a transcript file; nullopt when it is missing, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> extractLastAssistantMessage(const std::string& path);

// The last assistant text of the transcript's current turn: as extractLastAssistantMessage, but
// never before the turn's prompt (the last "user" entry that is no tool result), so that the words
// around a request are never an earlier turn's (its own message may not be written yet).
[[nodiscard]] std::optional<std::string> lastAssistantMessageOfTurn(const std::string& path);

}  // namespace voxbell::context
