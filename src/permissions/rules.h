// The members of a permission rule that Claude Code offers with a request.
#pragma once

#include <optional>
#include <string>

#include "hook/input.h"

namespace voxbell::permissions {

// The rule object's "ruleContent" value; empty when it has none.
[[nodiscard]] std::string ruleContent(const hook::PermissionRule& rule);

// The rule object's "toolName" value; nullopt when it has none.
[[nodiscard]] std::optional<std::string> ruleToolName(const hook::PermissionRule& rule);

}  // namespace voxbell::permissions
