// What a permission prompt shows: a question, details and the choices the agent's "always"
// policy offers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hook/agent.h"
#include "hook/input.h"
#include "permissions/flags.h"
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

// Claude Code's mode that lets edits inside the working directory pass, with its own limits.
inline constexpr std::string_view kAcceptEditsMode = "acceptEdits";

// The request as its "always" choice sees it.
struct AlwaysRequest {
  std::string toolName;
  std::string sessionId;       // names what the hook keeps for the session
  permissions::PathBase base;  // where relative path rules are read, and the session's folder
  // The request reaches the hook's own files (its scratch directory, its data folder): it is put
  // to the user every time, and no grant is offered for it.
  bool reachesHookFiles = false;
};

// True when the request's target names the scratch directory or the hook's data folder: a tool
// call there could answer or grant what the user never heard. Never fails.
[[nodiscard]] bool reachesHookFiles(const std::optional<hook::ToolInputData>& toolInput,
                                    const std::string& cwd);

// The folder a command of the request runs in: the tool's own "directory" (read below `cwd` when
// relative), else `cwd`; "." and ".." steps resolved by name. Never fails.
[[nodiscard]] std::string commandFolder(const std::optional<hook::ToolInputData>& toolInput,
                                        const std::string& cwd);

// The "always" choice a permission prompt offers, and what answering "always" to it grants.
struct AlwaysChoice {
  // none: "always" is not offered (Yes, bypass and No remain). sessionMode: Claude Code's own
  // "accept edits" mode; rules: Claude Code's rules, or one exact command the hook keeps;
  // toolWide: every request of the tool, held by Claude Code.
  enum class Kind { none, sessionMode, rules, toolWide };
  Kind kind = Kind::none;
  std::string label;  // what the user hears: the whole grant
  // The rule choice only: the rules of the suggestion it was made from, copied unchanged, and
  // those of them that "always" grants (handed to Claude Code).
  std::vector<hook::PermissionRule> offered;
  std::vector<permissions::Rule> granted;
  // The exact command the hook keeps, for an agent that takes no rules.
  std::optional<permissions::ExactGrant> exact;
  // Every offered rule content that is not granted (of any suggestion), for the log.
  std::vector<std::string> leftOut;
  // Why rules of the chosen suggestion, or the whole choice, were refused: log lines.
  std::vector<std::string> refusals;
};

// The first suggestion of type "setMode" to "acceptEdits", or of type "addRules" with behaviour
// "allow" and rules, decides the choice; without one it is the tool-wide choice. A rule is granted
// only when it is a rule of the request's tool (a rule without "toolName" is one) that may be
// granted and handed over (permissions::refusalOf, handOverRefusal). No choice is offered when the
// session id may not keep rules, when no rule is granted, or when the grant cannot be said whole
// (permissions::spokenChoice). Never fails.
[[nodiscard]] AlwaysChoice offeredAlwaysChoice(
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const AlwaysRequest& request);

// What a permission prompt offers besides yes and no, as the agent's "always" policy makes it:
// what the user hears and what answering "always" grants.
struct PermissionOffer {
  hook::AlwaysPolicy policy = hook::AlwaysPolicy::exactCommand;
  AlwaysRequest request;
  AlwaysChoice always;  // Kind::none: "always" is not offered
  bool bypass = false;  // "bypass" is offered
};

// The offer for a request under `policy`. offeredRules: the agent's suggestions decide
// (offeredAlwaysChoice), and bypass is offered. exactCommand: only a Bash command that reads as
// exactly itself (permissions::parseRule gives an exact command that may be granted) and can be
// said whole with its folder when that is not the session's, kept by the hook alone; never
// bypass. Nothing is offered for a request that reaches the hook's own files, nor under a session
// id that may keep nothing. Never fails.
[[nodiscard]] PermissionOffer permissionOffer(
    hook::AlwaysPolicy policy, const AlwaysRequest& request,
    const std::optional<hook::ToolInputData>& toolInput,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions);

// Whether "always" and "bypass" are choices of the offer (other words otherwise).
[[nodiscard]] bool offersAlways(const PermissionOffer& offer);
[[nodiscard]] bool offersBypass(const PermissionOffer& offer);

// The choices the user hears, in order: yes; the offer's "always" (session mode, rules, the whole
// tool or one exact command) when there is one; bypass when the agent takes it; no.
[[nodiscard]] nlohmann::ordered_json permissionChoices(const PermissionOffer& offer);

// The whole permission payload for the app, for every agent (keys in no fixed order).
[[nodiscard]] nlohmann::ordered_json permissionPayload(const PermissionText& text,
                                                       const PermissionOffer& offer,
                                                       const std::optional<std::string>& context);

}  // namespace voxbell::handlers
