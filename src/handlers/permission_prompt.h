// What a permission prompt shows: a question, details and four choices.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"

namespace voxbell::handlers {

struct PermissionText {
  std::string summary;
  std::string details;
};

// The question and details for a tool and its input (never fails).
[[nodiscard]] PermissionText buildPermissionDetails(
    const std::string& toolName, const std::optional<hook::ToolInputData>& toolInput);

// A short name for what a suggestion's rules cover; nullopt when no rule has a non-empty value.
[[nodiscard]] std::optional<std::string> permissionRuleTarget(
    const std::optional<std::vector<hook::PermissionRule>>& rules);

// The "always" choice a permission prompt offers, and what answering "always" to it grants.
struct AlwaysChoice {
  enum class Kind { sessionMode, rules, toolWide };
  Kind kind = Kind::toolWide;
  // The rule choice only: the suggestion it was made from, and those of its rules whose content
  // may be recorded (the rules "always" grants).
  std::optional<size_t> suggestion;
  std::vector<hook::PermissionRule> granted;
};

// The first suggestion of type "setMode" or of behaviour "allow" with rules decides the choice;
// without one it is the tool-wide choice. Never fails.
[[nodiscard]] AlwaysChoice offeredAlwaysChoice(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions);

// The four choices: yes; the session-mode, rule or tool-wide "always"; bypass; no. The rule
// choice's label names every rule it grants.
[[nodiscard]] nlohmann::ordered_json permissionPayloadSuggestions(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::string& toolName);

// The whole permission payload for the app (keys in no fixed order).
[[nodiscard]] nlohmann::ordered_json permissionPayload(
    const std::string& toolName, const std::string& summary, const std::string& details,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const std::optional<std::string>& context);

}  // namespace voxbell::handlers
