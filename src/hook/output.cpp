#include "hook/output.h"

#include <cstdlib>
#include <tuple>

#include "hook/json_text.h"
#include "hook/log.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::hook {

using nlohmann::json;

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

Decision decisionOf(const PermissionResponse& response, const std::optional<json>& updatedInput) {
  if (response.behavior != PermissionDecision::allow) {
    return {Decision::Kind::deny, response.message};
  }
  return {Decision::Kind::allow, response.message, updatedInput, response.updatedPermissions};
}

std::optional<json> blockForm(const Decision& d) {
  if (d.kind != Decision::Kind::continueWith) return std::nullopt;
  return json{{"decision", "block"}, {"reason", d.message.value_or("")}};
}

namespace {

std::optional<json> permissionRequestObject(const Decision& d, bool withUpdates) {
  if (d.kind != Decision::Kind::allow && d.kind != Decision::Kind::deny) return std::nullopt;
  json decision{{"behavior", d.kind == Decision::Kind::allow ? "allow" : "deny"}};
  if (withUpdates) {
    decision["message"] = d.message.value_or("");
    if (d.kind == Decision::Kind::allow && d.updatedInput)
      decision["updatedInput"] = *d.updatedInput;
    if (d.kind == Decision::Kind::allow && d.updatedPermissions) {
      decision["updatedPermissions"] = *d.updatedPermissions;
    }
  } else if (d.message && !d.message->empty()) {
    decision["message"] = *d.message;
  }
  return json{
      {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}};
}

}  // namespace

std::optional<json> permissionRequestForm(const Decision& d) {
  return permissionRequestObject(d, true);
}

std::optional<json> plainPermissionRequestForm(const Decision& d) {
  return permissionRequestObject(d, false);
}

std::optional<json> preToolUseForm(const Decision& d) {
  json inner{{"hookEventName", "PreToolUse"}};
  switch (d.kind) {
    case Decision::Kind::allow:
      inner["permissionDecision"] = "allow";
      // The agent replaces the tool's whole input with it.
      if (d.updatedInput) inner["updatedInput"] = *d.updatedInput;
      break;
    case Decision::Kind::deny:
      inner["permissionDecision"] = "deny";
      if (d.message) inner["permissionDecisionReason"] = *d.message;
      break;
    case Decision::Kind::handBack:
      inner["permissionDecision"] = "ask";
      break;
    case Decision::Kind::continueWith:
      return std::nullopt;
  }
  return json{{"hookSpecificOutput", std::move(inner)}};
}

std::optional<std::string> hookOutputText(const json& object) { return toJsonText(object); }

void emitHookOutput(const json& object) {
  auto text = hookOutputText(object);
  if (!text) return;
  // What the agent is told, for whoever reads the log afterwards.
  log("Decision printed: " + std::string(text::characterPrefix(*text, 300)));
  // A closed pipe (the agent stopped listening) loses the decision, nothing else.
  std::ignore = platform::writeStandardOutput(*text);
}

void emitDecision(AnswerForm form, const Decision& decision) {
  if (form == nullptr) return;
  if (auto object = form(decision)) emitHookOutput(*object);
}

void exitProcess(int status) {
  flushLog();
  std::_Exit(status);
}

}  // namespace voxbell::hook
