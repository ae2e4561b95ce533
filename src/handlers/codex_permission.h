// A Codex tool call that needs the user's consent. Codex runs the hook before its own terminal
// prompt and cannot take an answer there while the hook waits, so the wait is short; and it
// takes nothing but allow or deny, so "always" is only the hook's own memory of exact commands.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hook/input.h"
#include "hook/output.h"
#include "hook/scratch.h"
#include "permissions/rule.h"

namespace voxbell::handlers {

// How long a Codex permission prompt waits for a spoken answer unless the registration says
// otherwise (--permission-wait): long enough to hear a request read out and answer it, short
// enough that somebody at the keyboard is not locked out of Codex's own prompt for long.
inline constexpr int kCodexPermissionWait = 120;

// The rule "always" may remember for a Codex request: only a Bash command that reads as exactly
// itself (permissions::parseRule gives an exact command that may be granted) and can be said whole
// (permissions::spokenChoice); nullopt otherwise.
[[nodiscard]] std::optional<permissions::Rule> codexAlwaysRule(
    const std::string& toolName, const std::optional<hook::ToolInputData>& toolInput);

// The choices offered: yes; "always" for exactly the command when there is `always`; no.
[[nodiscard]] nlohmann::ordered_json codexPermissionChoices(
    const std::string& toolName, const std::optional<permissions::Rule>& always);

// allow / deny after trimming and lower-casing; "always" allows and remembers `always` for the
// session when it was offered; any other answer (also an "always" or "bypass" that was not
// offered) denies with the user's trimmed words as the message. Never fails.
[[nodiscard]] hook::PermissionResponse resolveCodexPermission(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<permissions::Rule>& always,
    const std::string& scratchDir = hook::kScratchDir);

// Allows at once under the session's memory; otherwise asks the user for at most the
// registration's permission wait and prints Codex's decision, or nothing (Codex then asks in its
// terminal). Returns when done.
void handleCodexPermissionRequest(const hook::HookInput& input);

}  // namespace voxbell::handlers
