// Turns the spoken answer to a permission prompt into a decision, remembering "always" and
// "bypass" for the session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"
#include "hook/output.h"
#include "hook/scratch.h"

namespace voxbell::handlers {

// allow / always / bypass / deny after trimming and lower-casing; any other answer denies with
// the normalised text as the message. "always" records rules (the wildcard when a suggestion is
// of type "setMode"), "bypass" creates the session's bypass flag; both then allow. Never fails.
[[nodiscard]] hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::handlers
