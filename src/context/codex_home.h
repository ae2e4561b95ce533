// Codex's own folder ($CODEX_HOME) and what the hook reads there besides the transcripts.
#pragma once

#include <optional>
#include <string>

namespace voxbell::context {

// $CODEX_HOME when it is an absolute path, else ~/.codex.
[[nodiscard]] std::string codexHome();

// The session's name as Codex shows it: "thread_name" of the last line of
// <home>/session_index.jsonl ({"id","thread_name","updated_at"} a line) whose "id" is
// `sessionId`; nullopt when that line has no name, there is none, or the file cannot be read.
// Read from the end, a line at a time.
[[nodiscard]] std::optional<std::string> codexSessionTitle(const std::string& home,
                                                           const std::string& sessionId);

}  // namespace voxbell::context
