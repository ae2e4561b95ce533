// Reads Codex's session transcript (its "rollout"): one JSON object a line,
// {"timestamp","type","payload"}.
#pragma once

#include <optional>
#include <string>

namespace voxbell::context {

// How the session was started, from the rollout's first record ("session_meta", however long):
// true for a scripted run (`codex exec`: originator "codex_exec" or source "exec"), false for the
// terminal UI or a first record of another type. A first record not written yet (or still being
// written) is waited for up to `waitMs`; nullopt when the file cannot be read or the record is
// still not whole then.
inline constexpr long kFirstRecordWaitMs = 2000;
[[nodiscard]] std::optional<bool> codexSessionIsScripted(const std::string& path,
                                                         long waitMs = kFirstRecordWaitMs);

// The text of the last assistant message of the turn `turnId` (a "response_item" of type
// "message", role "assistant", its "output_text" parts joined by line feeds); nullopt when that
// turn has none yet, the id is empty or the file cannot be read. Never an earlier turn's: only
// the turn's own lines are read, from the end back to its start.
[[nodiscard]] std::optional<std::string> codexReplyOfTurn(const std::string& path,
                                                          const std::string& turnId);

// The plan Codex proposed in the turn `turnId` and has not yet put to a Stop hook: the last
// "item_completed" event whose item is a "Plan", unless the turn went on at a Stop hook's word
// after it (a "HookPrompt" item). When the turn was `continuedByHook` (the event's
// "stop_hook_active"), a plan counts only after such an item. nullopt when there is none, the id
// is empty or the file cannot be read. Only the turn's own lines are read, from the end.
[[nodiscard]] std::optional<std::string> codexPlanOfTurn(const std::string& path,
                                                         const std::string& turnId,
                                                         bool continuedByHook = false);

}  // namespace voxbell::context
