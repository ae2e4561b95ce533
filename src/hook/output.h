// The hook decisions printed on standard output, and the one way the process ends. What the user
// decided is the same for every agent (`Decision`); how it is written is the form the agent takes
// at the event (its row names one `AnswerForm` per event).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace voxbell::hook {

enum class PermissionDecision { allow, deny, always, bypass };

[[nodiscard]] std::string_view rawValue(PermissionDecision d);

struct PermissionResponse {
  PermissionDecision behavior = PermissionDecision::deny;
  std::optional<std::string> message;
  // Permission updates Claude Code applies with an allow ("updatedPermissions").
  std::optional<nlohmann::json> updatedPermissions = std::nullopt;
};

// What goes back to the agent, whatever its form.
struct Decision {
  enum class Kind {
    allow,         // the tool call runs
    deny,          // it does not; `message` is why, or the answer a refusal carries
    continueWith,  // the turn goes on with `message` as the user's next instruction
    handBack,      // the agent asks in its own way
  };
  Kind kind = Kind::deny;
  std::optional<std::string> message = std::nullopt;
  std::optional<nlohmann::json> updatedInput = std::nullopt;        // allow: the input to run with
  std::optional<nlohmann::json> updatedPermissions = std::nullopt;  // allow: what the agent holds
};

// The decision of a permission answer, the tool's input replaced by `updatedInput` when given.
[[nodiscard]] Decision decisionOf(const PermissionResponse& response,
                                  const std::optional<nlohmann::json>& updatedInput = std::nullopt);

// How an agent takes a decision at one of its events: the object to print, or nullopt when the
// event cannot carry that decision (nothing is printed: the agent goes its own way).
using AnswerForm = std::optional<nlohmann::json> (*)(const Decision& decision);

// The forms more than one agent takes. blockForm: {"decision":"block","reason":R}, continuing the
// turn. permissionRequestForm: {"hookSpecificOutput":{"hookEventName":"PermissionRequest",
// "decision":{"behavior","message"(always),"updatedInput","updatedPermissions"}}};
// plainPermissionRequestForm the same with "behavior" and a non-empty "message" only (the agent
// refuses any other member). preToolUseForm: {"hookSpecificOutput":{"hookEventName":"PreToolUse",
// "permissionDecision":"allow"|"deny"|"ask"}} with "updatedInput" for an allow, the reason of a
// deny as "permissionDecisionReason", "ask" handing the call back.
[[nodiscard]] std::optional<nlohmann::json> blockForm(const Decision& decision);
[[nodiscard]] std::optional<nlohmann::json> permissionRequestForm(const Decision& decision);
[[nodiscard]] std::optional<nlohmann::json> plainPermissionRequestForm(const Decision& decision);
[[nodiscard]] std::optional<nlohmann::json> preToolUseForm(const Decision& decision);

// The exact bytes of each decision (compact, sorted keys, escaped solidus, no line feed); nullopt
// when the value cannot be serialised.
[[nodiscard]] std::optional<std::string> hookOutputText(const nlohmann::json& object);

// Writes the object to standard output in one piece; a serialisation or write failure is silent.
void emitHookOutput(const nlohmann::json& object);
// Writes the decision in `form`; nothing when the form is null or cannot carry it.
void emitDecision(AnswerForm form, const Decision& decision);

// Ends the process with `status`.
[[noreturn]] void exitProcess(int status);

}  // namespace voxbell::hook
