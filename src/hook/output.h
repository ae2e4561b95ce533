// The hook decisions printed on standard output, and the one way the process ends.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "hook/agent.h"

namespace voxbell::hook {

enum class PreToolUseDecision { allow, ask };
enum class PermissionDecision { allow, deny, always, bypass };

[[nodiscard]] std::string_view rawValue(PreToolUseDecision d);
[[nodiscard]] std::string_view rawValue(PermissionDecision d);

struct PermissionResponse {
  PermissionDecision behavior = PermissionDecision::deny;
  std::optional<std::string> message;
  // Permission updates Claude Code applies with an allow ("updatedPermissions").
  std::optional<nlohmann::json> updatedPermissions = std::nullopt;
};

// The exact bytes of each decision (compact, sorted keys, escaped solidus, no line feed); nullopt
// when the value cannot be serialised.
[[nodiscard]] std::optional<std::string> hookOutputText(const nlohmann::json& object);
[[nodiscard]] nlohmann::json stopHookDecision(const std::string& reason);
[[nodiscard]] nlohmann::json preToolUseDecision(
    PreToolUseDecision decision, const std::optional<std::map<std::string, std::string>>& answers,
    const std::optional<nlohmann::json>& originalToolInput = std::nullopt);
// A permission decision in the agent's form (`form`); "updatedInput" and "updatedPermissions"
// only in the form that takes them.
[[nodiscard]] nlohmann::json permissionDecision(
    DecisionForm form, const PermissionResponse& response,
    const std::optional<nlohmann::json>& updatedInput = std::nullopt);

// Writes the object to standard output in one piece; a serialisation or write failure is silent.
void emitHookOutput(const nlohmann::json& object);
void emitStopHookDecision(const std::string& reason);
void emitPreToolUseDecision(PreToolUseDecision decision,
                            const std::optional<std::map<std::string, std::string>>& answers,
                            const std::optional<nlohmann::json>& originalToolInput = std::nullopt);
void emitPermissionDecision(DecisionForm form, const PermissionResponse& response,
                            const std::optional<nlohmann::json>& updatedInput = std::nullopt);
void emitPermissionAllow(DecisionForm form,
                         const std::optional<nlohmann::json>& updatedInput = std::nullopt);

// Ends the process with `status`.
[[noreturn]] void exitProcess(int status);

}  // namespace voxbell::hook
