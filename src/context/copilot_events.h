// GitHub Copilot CLI's session folder ($COPILOT_HOME/session-state/<session>/): its events file
// (one JSON object a line, {type, data, id, timestamp, parentId}), where a turn's reply is, and
// its workspace file, which names the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::context {

// $COPILOT_HOME when it is an absolute path, else ~/.copilot.
[[nodiscard]] std::string copilotHome();

// How long a turn's end waits for its own "hook.start" line to be in the events file: Copilot
// writes it as it starts the hook, and the turn's reply before it.
inline constexpr long kCopilotStopLineWaitMs = 2000;
// How long a request waits for its line before it goes up without the model's words: they are
// only shown beside it.
inline constexpr long kCopilotRequestLineWaitMs = 500;

// The reply of the turn whose agentStop event has `timestamp` (milliseconds, as the event gives
// it): the last "assistant.message" with text before the hook's own "hook.start" line (hookType
// "agentStop", input.timestamp `timestamp`), within its turn (after the last "user.message"). Waits
// up to `waitMs` for that line; without it, the last such message after the last "user.message".
// nullopt when there is none or the file cannot be read. Read from the end, a line at a time.
[[nodiscard]] std::optional<std::string> copilotReplyOfStop(const std::string& eventsPath,
                                                            long long timestamp, long waitMs);

// The model's words around a request of hook type `hookType` ("permissionRequest") whose event has
// `timestamp`: the last "assistant.message" with text before the hook's own "hook.start" line,
// within its turn. Waits up to `waitMs` for that line; nullopt without it (the file may not hold
// the turn's lines yet: an earlier turn's words would be about something else), or when the turn
// has none.
[[nodiscard]] std::optional<std::string> copilotRequestWords(const std::string& eventsPath,
                                                             std::string_view hookType,
                                                             long long timestamp, long waitMs);

// The last "assistant.message" with text of the current turn (after the last "user.message");
// nullopt when there is none.
[[nodiscard]] std::optional<std::string> copilotTurnWords(const std::string& eventsPath);

// True for an events line that says the user cancelled the turn (Ctrl-C: type "abort").
[[nodiscard]] bool isCopilotAbort(std::string_view line);

// The file `name` of the session's folder, <home>/session-state/<id>/; nullopt when the session id
// may not name a folder as it is (text::isPlainId).
[[nodiscard]] std::optional<std::string> copilotSessionFile(const std::string& home,
                                                            const std::string& sessionId,
                                                            std::string_view name);

// The session's name as Copilot keeps it: "name" of <home>/session-state/<id>/workspace.yaml
// (its first prompt, unless the user named it); nullopt when there is none.
[[nodiscard]] std::optional<std::string> copilotSessionTitle(const std::string& home,
                                                             const std::string& sessionId);

}  // namespace voxbell::context
