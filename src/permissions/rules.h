// The rules remembered for a session and tool, matched against a later request of that tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/input.h"
#include "permissions/rule.h"

namespace voxbell::permissions {

// The rule object's "ruleContent" value; empty when it has none.
[[nodiscard]] std::string ruleContent(const hook::PermissionRule& rule);

// The rule object's "toolName" value; nullopt when it has none.
[[nodiscard]] std::optional<std::string> ruleToolName(const hook::PermissionRule& rule);

// True when a request of `toolName` may pass unasked under the recorded `rules` (lines of the
// rules file): "*" lets every request pass, the empty target included; every other line is read
// as a rule of the tool (parseRule) and must match (ruleMatches). A line that could not be
// recorded today (refusalOf) never matches.
[[nodiscard]] bool matchesAutoAcceptRules(const std::vector<std::string>& rules,
                                          std::string_view toolName, const RuleRequest& request);

}  // namespace voxbell::permissions
