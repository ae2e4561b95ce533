// What a permission prompt shows: a question, details and the choices the agent's "always"
// policy offers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hook/agent.h"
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

// What a permission prompt offers besides yes and no, as the agent's "always" policy makes it:
// what the user hears and what answering "always" grants.
struct PermissionOffer {
  hook::AlwaysPolicy policy = hook::AlwaysPolicy::exactCommand;
  // offeredRules: the agent's suggestions, relative path rules anchored at `base`.
  std::optional<std::vector<hook::PermissionSuggestion>> suggestions;
  permissions::PathBase base;
  // exactCommand: the command "always" grants; nullopt when none may be (no "always" offered).
  std::optional<permissions::Rule> exact;
};

// The offer for a request under `policy`. exactCommand grants only a Bash command that reads as
// exactly itself (permissions::parseRule gives an exact command that may be recorded). Never
// fails.
[[nodiscard]] PermissionOffer permissionOffer(
    hook::AlwaysPolicy policy, const std::string& toolName,
    const std::optional<hook::ToolInputData>& toolInput,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base = {});

// Whether "always" and "bypass" are choices of the offer (other words otherwise).
[[nodiscard]] bool offersAlways(const PermissionOffer& offer);
[[nodiscard]] bool offersBypass(const PermissionOffer& offer);

// The choices the user hears, in order: yes; the offer's "always" (offeredRules: the four of
// permissionPayloadSuggestions; exactCommand: "Always allow exactly <command>" with its one
// rule, when there is one); no.
[[nodiscard]] nlohmann::ordered_json permissionChoices(const PermissionOffer& offer,
                                                       const std::string& toolName);

// The whole permission payload for the app, for every agent (keys in no fixed order).
[[nodiscard]] nlohmann::ordered_json permissionPayload(const std::string& toolName,
                                                       const std::string& summary,
                                                       const std::string& details,
                                                       const PermissionOffer& offer,
                                                       const std::optional<std::string>& context);

}  // namespace voxbell::handlers
