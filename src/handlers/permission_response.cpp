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

json sessionMode(std::string_view mode) {
  return json{{"type", "setMode"}, {"mode", mode}, {"destination", "session"}};
}

// What "always" hands Claude Code for the session: exactly the offered choice (the model writes
// the commands Claude Code's suggestions are made from, so any other suggestion could grant it
// anything): its rules, the whole tool, or its "accept edits" mode. Claude Code holds each with
// its own limits (its settings and git hooks are still asked), so the hook keeps none of them.
json handedOver(const PermissionOffer& offer) {
  const AlwaysChoice& choice = offer.always;
  const std::string& tool = offer.request.toolName;
  const std::string held = "Always-allow: handed to Claude Code, which holds it for the session: ";
  if (choice.kind == AlwaysChoice::Kind::sessionMode) {
    hook::log(held + "its accept-edits mode");
    return json::array({sessionMode(kAcceptEditsMode)});
  }
  json rules = json::array();
  std::vector<std::string> said;
  for (const auto& rule : choice.granted) {
    // Claude Code's own text, for the request's tool named outright.
    rules.push_back(json{{"toolName", tool}, {"ruleContent", rule.written}});
    said.push_back(rule.written);
  }
  if (choice.kind == AlwaysChoice::Kind::toolWide) rules.push_back(json{{"toolName", tool}});
  if (!choice.leftOut.empty()) {
    hook::log("Always-allow: left out rules the user did not hear: " +
              permissions::formatRuleList(choice.leftOut));
  }
  hook::log(held + (said.empty() ? "all of " + tool : permissions::formatRuleList(said)));
  return json::array({json{{"type", "addRules"},
                           {"behavior", "allow"},
                           {"destination", "session"},
                           {"rules", std::move(rules)}}});
}

// Remembers an "always" answer: handed to an agent that takes rules, kept by the hook for one that
// does not (the one exact command, in its folder). Returns the permission update for the agent.
std::optional<json> rememberAlways(const PermissionOffer& offer, const std::string& scratchDir) {
  if (offer.policy == hook::AlwaysPolicy::offeredRules) return handedOver(offer);
  if (offer.always.exact) {
    std::ignore = permissions::recordExactGrant(offer.request.sessionId, offer.request.toolName,
                                                *offer.always.exact, scratchDir);
  }
  return std::nullopt;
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
    // Claude Code takes the mode only in a session started with a permission-skipping flag and
    // drops it silently otherwise: the hook's flag covers the rest.
    if (permissions::createBypassFlag(offer.request.sessionId, scratchDir)) {
      hook::log("Bypass-perms mode enabled (word-match) for session=" + offer.request.sessionId);
    }
    if (offer.policy == hook::AlwaysPolicy::offeredRules) {
      decision.updatedPermissions = json::array({sessionMode("bypassPermissions")});
    }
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
