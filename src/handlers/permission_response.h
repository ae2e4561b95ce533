// Turns the spoken answer to a permission prompt into a decision, remembering "always" and
// "bypass" for the session: one reading for every agent, its "always" policy the only difference.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "handlers/permission_prompt.h"
#include "hook/input.h"
#include "hook/output.h"
#include "hook/scratch.h"
#include "permissions/rule.h"

namespace voxbell::handlers {

// The one reading of a spoken answer to a permission prompt, for every agent: allow / always /
// bypass / deny after trimming and lower-casing, "always" and "bypass" only when the prompt
// offered them (offersAlways, offersBypass); any other answer denies with the user's trimmed
// words as the message. "always" grants what the offered choice names: under the offered-rules
// policy its rules, the whole tool or the "accept edits" mode are handed to the agent for the
// session ("updatedPermissions"), which holds them, and the hook keeps nothing; otherwise the hook
// keeps the one exact command in its folder. "bypass" creates the session's bypass flag and hands
// the agent its bypass mode too. Both then allow. Never fails.
[[nodiscard]] hook::PermissionResponse readPermissionAnswer(
    const std::string& response, const PermissionOffer& offer,
    const std::string& scratchDir = hook::kScratchDir);

// readPermissionAnswer under the offered-rules policy, for a request with these suggestions
// (relative path rules read below `base`).
[[nodiscard]] hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base = {}, const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::handlers
