// What a permission prompt shows: a question, details and four choices.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"
#include "permissions/rule.h"

namespace voxbell::handlers {

struct PermissionText {
  std::string summary;
  std::string details;
};

// One choice entry: {"label","behavior","tool"}.
[[nodiscard]] nlohmann::ordered_json permissionChoice(const std::string& label,
                                                      const char* behavior,
                                                      const std::string& tool);

// The question and details for a tool and its input (never fails).
[[nodiscard]] PermissionText buildPermissionDetails(
    const std::string& toolName, const std::optional<hook::ToolInputData>& toolInput);

// The "always" choice a permission prompt offers, and what answering "always" to it grants.
struct AlwaysChoice {
  enum class Kind { sessionMode, rules, toolWide };
  Kind kind = Kind::toolWide;
  // The rule choice only: the suggestion it was made from, and those of its rules that may be
  // remembered and handed back to Claude Code (the rules "always" grants).
  std::optional<size_t> suggestion;
  std::vector<permissions::Rule> granted;
  // Every offered rule content that is not granted (of any suggestion), for the log.
  std::vector<std::string> leftOut;
};

// The first suggestion of type "setMode", or of type "addRules" with behaviour "allow" and rules,
// decides the choice; without one it is the tool-wide choice. A rule is granted only when it is a
// rule of `toolName` (a rule without "toolName" is one) that may be recorded (permissions::
// refusalOf); relative path rules are anchored at `base`. Never fails.
[[nodiscard]] AlwaysChoice offeredAlwaysChoice(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& toolName, const permissions::PathBase& base);

// The four choices: yes; the session-mode, rule or tool-wide "always"; bypass; no. The rule
// choice's label names every rule it grants, whole, as Claude Code wrote it.
[[nodiscard]] nlohmann::ordered_json permissionPayloadSuggestions(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& toolName, const permissions::PathBase& base = {});

// The whole permission payload for the app (keys in no fixed order).
[[nodiscard]] nlohmann::ordered_json permissionPayload(
    const std::string& toolName, const std::string& summary, const std::string& details,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::optional<std::string>& context, const permissions::PathBase& base = {});

}  // namespace voxbell::handlers
