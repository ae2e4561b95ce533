#include "handlers/codex_permission.h"

#include "context/codex_rollout.h"
#include "context/git.h"
#include "handlers/ask.h"
#include "handlers/permission_prompt.h"
#include "handlers/permission_request.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "permissions/flags.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using hook::PermissionDecision;
using nlohmann::ordered_json;

std::optional<permissions::Rule> codexAlwaysRule(
    const std::string& toolName, const std::optional<hook::ToolInputData>& toolInput) {
  if (toolName != "Bash" || !toolInput || !toolInput->command) return std::nullopt;
  auto rule = permissions::parseRule(toolName, *toolInput->command);
  if (!rule || rule->form != permissions::RuleForm::exactCommand || permissions::refusalOf(*rule)) {
    return std::nullopt;
  }
  return rule;
}

ordered_json codexPermissionChoices(const std::string& toolName,
                                    const std::optional<permissions::Rule>& always) {
  ordered_json choices = ordered_json::array({permissionChoice("Yes", "allow", toolName)});
  if (always) {
    ordered_json entry = permissionChoice(
        "Always allow exactly " + permissions::spokenRule(*always), "always", toolName);
    ordered_json rule = ordered_json::object();
    rule["toolName"] = toolName;
    rule["ruleContent"] = always->written;
    entry["rules"] = ordered_json::array({rule});
    choices.push_back(std::move(entry));
  }
  choices.push_back(permissionChoice("No", "deny", toolName));
  return choices;
}

hook::PermissionResponse resolveCodexPermission(const std::string& response,
                                                const std::string& sessionId,
                                                const std::string& toolName,
                                                const std::optional<permissions::Rule>& always,
                                                const std::string& scratchDir) {
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  std::string word = text::toLower(trimmed);
  if (word == hook::rawValue(PermissionDecision::allow)) return {PermissionDecision::allow, {}};
  if (word == hook::rawValue(PermissionDecision::always) && always) {
    permissions::recordAlwaysAllowRules(sessionId, toolName, {false, {always->recorded}},
                                        scratchDir);
    return {PermissionDecision::allow, {}};
  }
  if (word == hook::rawValue(PermissionDecision::deny)) return {PermissionDecision::deny, {}};
  return {PermissionDecision::deny, std::string(trimmed)};
}

void handleCodexPermissionRequest(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (auto why = passesUnasked(input)) {
    log(*why);
    hook::emitHookOutput(hook::codexPermissionDecision({PermissionDecision::allow, {}}));
    return;
  }
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  // The model's own reason for the call, else its last words in this turn (an apply_patch has
  // no reason; an earlier turn's words would be about something else).
  std::optional<std::string> context;
  if (input.toolInput && input.toolInput->description) context = input.toolInput->description;
  if (!context && input.transcriptPath) {
    context = context::codexReplyOfTurn(*input.transcriptPath, input.turnId.value_or(""));
  }
  auto always = codexAlwaysRule(input.toolName, input.toolInput);
  ordered_json payload = ordered_json::object();
  payload["toolName"] = input.toolName;
  payload["summary"] = text.summary;
  payload["details"] = text.details;
  payload["suggestions"] = codexPermissionChoices(input.toolName, always);
  if (context && !context->empty()) payload["context"] = *context;
  int wait = input.permissionWaitSeconds > 0 ? input.permissionWaitSeconds : kCodexPermissionWait;
  auto answer = askUser(input, project, {},
                        {.status = "permission",
                         .summary = text.summary,
                         .message = hook::toJsonText(payload).value_or("{}"),
                         .timeLimit = wait});
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitHookOutput(
      hook::codexPermissionDecision(resolveCodexPermission(*answer, sid, input.toolName, always)));
}

}  // namespace voxbell::handlers
