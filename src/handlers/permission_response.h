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
// the user's trimmed words as the message. "always" remembers what the offered choice grants
// (offeredAlwaysChoice: its rules, relative path rules anchored at `base`, or the whole tool) and
// hands the same rules to Claude Code for the session; "bypass" creates the session's bypass flag;
// both then allow. Never fails.
[[nodiscard]] hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base = {}, const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::handlers
