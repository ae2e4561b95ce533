#include "hook/output.h"

#include <cstdlib>
#include <tuple>

#include "hook/json_text.h"
#include "hook/log.h"
#include "platform/files.h"

namespace voxbell::hook {

using nlohmann::json;

std::string_view rawValue(PreToolUseDecision d) {
  return d == PreToolUseDecision::allow ? "allow" : "ask";
}

std::string_view rawValue(PermissionDecision d) {
  switch (d) {
    case PermissionDecision::allow:
      return "allow";
    case PermissionDecision::deny:
      return "deny";
    case PermissionDecision::always:
      return "always";
    case PermissionDecision::bypass:
      return "bypass";
  }
  return "deny";
}

std::optional<std::string> hookOutputText(const json& object) { return toJsonText(object); }

json stopHookDecision(const std::string& reason) {
  return json{{"decision", "block"}, {"reason", reason}};
}

json preToolUseDecision(PreToolUseDecision decision,
                        const std::optional<std::map<std::string, std::string>>& answers,
                        const std::optional<json>& originalToolInput) {
  json inner{{"hookEventName", "PreToolUse"}, {"permissionDecision", rawValue(decision)}};
  if (decision == PreToolUseDecision::allow && answers) {
    // Claude Code replaces the tool's whole input with "updatedInput", so the questions it was
    // called with must travel back beside the answers.
    json updated =
        originalToolInput && originalToolInput->is_object() ? *originalToolInput : json::object();
    updated["answers"] = json(*answers);
    inner["updatedInput"] = std::move(updated);
  }
  return json{{"hookSpecificOutput", std::move(inner)}};
}

json permissionDecision(DecisionForm form, const PermissionResponse& response,
                        const std::optional<json>& updatedInput) {
  json decision{{"behavior", rawValue(response.behavior)}};
  if (form == DecisionForm::withUpdates) {
    decision["message"] = response.message.value_or("");
    if (updatedInput) decision["updatedInput"] = *updatedInput;
    if (response.updatedPermissions) decision["updatedPermissions"] = *response.updatedPermissions;
  } else if (response.message && !response.message->empty()) {
    decision["message"] = *response.message;
  }
  return json{
      {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}};
}

void emitHookOutput(const json& object) {
  auto text = hookOutputText(object);
  if (!text) return;
  // A closed pipe (the agent stopped listening) loses the decision, nothing else.
  std::ignore = platform::writeStandardOutput(*text);
}

void emitStopHookDecision(const std::string& reason) {
  log("Stop: relaying voice response via decision=block reason");
  emitHookOutput(stopHookDecision(reason));
}

void emitPreToolUseDecision(PreToolUseDecision decision,
                            const std::optional<std::map<std::string, std::string>>& answers,
                            const std::optional<json>& originalToolInput) {
  emitHookOutput(preToolUseDecision(decision, answers, originalToolInput));
}

void emitPermissionDecision(DecisionForm form, const PermissionResponse& response,
                            const std::optional<json>& updatedInput) {
  emitHookOutput(permissionDecision(form, response, updatedInput));
}

void emitPermissionAllow(DecisionForm form, const std::optional<json>& updatedInput) {
  emitPermissionDecision(form, PermissionResponse{PermissionDecision::allow, std::nullopt},
                         updatedInput);
}

void exitProcess(int status) {
  flushLog();
  std::_Exit(status);
}

}  // namespace voxbell::hook
