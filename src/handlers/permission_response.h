// Turns the spoken answer to a permission prompt into a decision, remembering "always" and
// "bypass" for the session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"
#include "hook/output.h"
#include "hook/scratch.h"
#include "permissions/rule.h"

namespace voxbell::handlers {

// allow / always / bypass / deny after trimming and lower-casing; any other answer denies with
// the user's trimmed words as the message. "always" grants what the offered choice names
// (offeredAlwaysChoice: its rules, relative path rules read below `base`, or the whole tool):
// the same rules are handed to Claude Code for the session, and the hook keeps the whole tool
// and exact rules; when no "always" choice was offered, the word denies like any other words.
// "bypass" creates the session's bypass flag. Both then allow. Never fails.
[[nodiscard]] hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base = {}, const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::handlers
