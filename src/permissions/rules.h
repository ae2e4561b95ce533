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

// True when a request of `toolName` whose target is `target` may pass unasked under the recorded
// `rules` (lines of the rules file): "*" lets every request pass, the empty target included; any
// other line passes only a target equal to it byte for byte, and only when it reads as an exact
// command or exact target of the tool that could be granted today (parseRule, refusalOf). Prefix,
// path and domain lines, which an earlier release kept, grant nothing: Claude Code applies those.
[[nodiscard]] bool matchesAutoAcceptRules(const std::vector<std::string>& rules,
                                          std::string_view toolName, std::string_view target);

}  // namespace voxbell::permissions
