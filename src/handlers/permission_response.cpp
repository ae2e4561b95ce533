#include "handlers/permission_response.h"

#include "handlers/permission_prompt.h"
#include "hook/log.h"
#include "permissions/flags.h"
#include "permissions/rules.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::PermissionDecision;
using nlohmann::json;

namespace {

// Remembers an "always" answer for the session and returns the permission update that hands
// the agent the same grant (nullopt for an agent that takes none). Only what the offered
// choice names is granted: the model writes the commands that Claude Code's suggestions are
// made from, so any other suggestion could grant it anything. The hook keeps only what it lets
// pass itself (the whole tool, exact commands and targets); Claude Code applies the rest.
std::optional<json> rememberAlways(const PermissionOffer& offer, const std::string& scratchDir) {
  const AlwaysChoice& choice = offer.always;
  const AlwaysRequest& request = offer.request;
  permissions::AlwaysAllowGrant grant;
  std::vector<std::string> handedOnly;
  json rules = json::array();
  if (choice.kind == AlwaysChoice::Kind::rules) {
    for (const auto& rule : choice.granted) {
      (permissions::keptByHook(rule) ? grant.rules : handedOnly).push_back(rule.written);
      // Claude Code's own text, for the request's tool named outright.
      rules.push_back(json{{"toolName", request.toolName}, {"ruleContent", rule.written}});
    }
    if (!choice.leftOut.empty()) {
      hook::log("Always-allow: left out rules the user did not hear: " +
                permissions::formatRuleList(choice.leftOut));
    }
  } else {
    grant.wholeTool = true;
    rules.push_back(json{{"toolName", request.toolName}});
  }
  if (grant.wholeTool || !grant.rules.empty()) {
    permissions::recordAlwaysAllowRules(request.sessionId, request.toolName, grant, scratchDir);
  }
  if (!handedOnly.empty()) {
    hook::log("Always-allow: handed to Claude Code, which applies them: " +
              permissions::formatRuleList(handedOnly));
  }
  if (offer.policy != hook::AlwaysPolicy::offeredRules) return std::nullopt;
  return json::array({json{{"type", "addRules"},
                           {"behavior", "allow"},
                           {"destination", "session"},
                           {"rules", std::move(rules)}}});
}

}  // namespace

hook::PermissionResponse readPermissionAnswer(const std::string& response,
                                              const PermissionOffer& offer,
                                              const std::string& scratchDir) {
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  std::string word = text::toLower(trimmed);
  hook::PermissionResponse decision{PermissionDecision::deny, std::nullopt};
  if (word == hook::rawValue(PermissionDecision::allow)) {
    decision.behavior = PermissionDecision::allow;
  } else if (word == hook::rawValue(PermissionDecision::always) && offersAlways(offer)) {
    decision.behavior = PermissionDecision::allow;
    decision.updatedPermissions = rememberAlways(offer, scratchDir);
  } else if (word == hook::rawValue(PermissionDecision::bypass) && offersBypass(offer)) {
    decision.behavior = PermissionDecision::allow;
    permissions::createBypassFlag(offer.request.sessionId, scratchDir);
    hook::log("Bypass-perms mode enabled (word-match) for session=" + offer.request.sessionId);
  } else if (word != hook::rawValue(PermissionDecision::deny)) {
    // The user's own words, as spoken: paths and names keep their case. An "always" or
    // "bypass" that was not offered is such words too.
    decision.message = std::string(trimmed);
  }
  return decision;
}

hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base, const std::string& scratchDir) {
  PermissionOffer offer = permissionOffer(hook::AlwaysPolicy::offeredRules,
                                          {toolName, sessionId, base}, std::nullopt, suggestions);
  return readPermissionAnswer(response, offer, scratchDir);
}

}  // namespace voxbell::handlers
