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
// Claude Code the same grant, or nullopt when the answer grants no rule. Only what the offered
// choice names is granted: the model writes the commands that Claude Code's suggestions are
// made from, so any other suggestion could grant it anything.
std::optional<json> rememberAlways(
    const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base, const std::string& scratchDir) {
  AlwaysChoice choice = offeredAlwaysChoice(suggestions, toolName, base);
  permissions::AlwaysAllowGrant grant;
  json rules = json::array();
  if (choice.kind == AlwaysChoice::Kind::rules) {
    for (const auto& rule : choice.granted) {
      grant.rules.push_back(rule.recorded);
      // Claude Code's own text, for the request's tool named outright.
      rules.push_back(json{{"toolName", toolName}, {"ruleContent", rule.written}});
    }
    if (!choice.leftOut.empty()) {
      hook::log("Always-allow: left out rules the user did not hear: " +
                permissions::formatRuleList(choice.leftOut));
    }
  } else {
    grant.wholeTool = true;
    rules.push_back(json{{"toolName", toolName}});
  }
  permissions::recordAlwaysAllowRules(sessionId, toolName, grant, scratchDir);
  if (rules.empty()) return std::nullopt;
  return json::array({json{{"type", "addRules"},
                           {"behavior", "allow"},
                           {"destination", "session"},
                           {"rules", std::move(rules)}}});
}

}  // namespace

namespace {

// Remembers what "always" grants under the offer; the agent's own update, when it takes one.
std::optional<json> grantAlways(const std::string& sessionId, const std::string& toolName,
                                const PermissionOffer& offer, const std::string& scratchDir) {
  if (offer.policy == hook::AlwaysPolicy::offeredRules) {
    return rememberAlways(sessionId, toolName, offer.suggestions, offer.base, scratchDir);
  }
  permissions::recordAlwaysAllowRules(sessionId, toolName, {false, {offer.exact->recorded}},
                                      scratchDir);
  return std::nullopt;
}

}  // namespace

hook::PermissionResponse readPermissionAnswer(const std::string& response,
                                              const std::string& sessionId,
                                              const std::string& toolName,
                                              const PermissionOffer& offer,
                                              const std::string& scratchDir) {
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  std::string word = text::toLower(trimmed);
  hook::PermissionResponse decision{PermissionDecision::deny, std::nullopt};
  if (word == hook::rawValue(PermissionDecision::allow)) {
    decision.behavior = PermissionDecision::allow;
  } else if (word == hook::rawValue(PermissionDecision::always) && offersAlways(offer)) {
    decision.behavior = PermissionDecision::allow;
    decision.updatedPermissions = grantAlways(sessionId, toolName, offer, scratchDir);
  } else if (word == hook::rawValue(PermissionDecision::bypass) && offersBypass(offer)) {
    decision.behavior = PermissionDecision::allow;
    permissions::createBypassFlag(sessionId, scratchDir);
    hook::log("Bypass-perms mode enabled (word-match) for session=" + sessionId);
  } else if (word != hook::rawValue(PermissionDecision::deny)) {
    // The user's own words, as spoken: paths and names keep their case.
    decision.message = std::string(trimmed);
  }
  return decision;
}

hook::PermissionResponse resolvePermissionDecisionFromResponse(
    const std::string& response, const std::string& sessionId, const std::string& toolName,
    const std::optional<std::vector<hook::PermissionSuggestion>>& suggestions,
    const permissions::PathBase& base, const std::string& scratchDir) {
  PermissionOffer offer{hook::AlwaysPolicy::offeredRules, suggestions, base, std::nullopt};
  return readPermissionAnswer(response, sessionId, toolName, offer, scratchDir);
}

}  // namespace voxbell::handlers
