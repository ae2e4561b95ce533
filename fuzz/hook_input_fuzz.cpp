// Whole events, in every agent's member names: decoding never fails but for a non-object, what is
// kept of the event as received may be copied safely, and every decision written from what was
// decoded is valid JSON with every solidus escaped.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "agents/agents.h"
#include "hook/input.h"
#include "hook/json_text.h"
#include "hook/output.h"

namespace {

// An absent text passes. Only the byte before a solidus is looked at: "a\/b" passes, "a/b" and a
// leading "/" trap.
void checkWritten(const std::optional<std::string>& text) {
  if (!text) return;
  // With exceptions off, bad JSON comes back as a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) __builtin_trap();
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '/' && (i == 0 || (*text)[i - 1] != '\\')) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Odd sizes as Copilot CLI writes its events (camelCase), even ones as the others do.
  const voxbell::agents::AgentModel* agent = voxbell::agents::named(size % 2 ? "copilot" : "codex");
  auto input = voxbell::hook::decodeHookInput(bytes, 1, agent->inputKeys);
  if (!input) return 0;
  voxbell::hook::HookInput copy = *input;
  std::ignore = copy;
  using namespace voxbell::hook;
  using Kind = Decision::Kind;
  checkWritten(hookOutputText(*blockForm({Kind::continueWith, input->lastAssistantMessage})));
  for (AnswerForm form : {permissionRequestForm, plainPermissionRequestForm}) {
    checkWritten(hookOutputText(*form({Kind::deny, input->message})));
    checkWritten(hookOutputText(*form({Kind::allow, input->message, input->rawToolInput})));
  }
  if (input->toolInput) {
    nlohmann::json updated = input->rawToolInput.value_or(nlohmann::json::object());
    if (input->toolInput->answers) updated["answers"] = *input->toolInput->answers;
    checkWritten(hookOutputText(*preToolUseForm({Kind::allow, std::nullopt, updated})));
    if (auto questions = elicitationQuestions(*input->toolInput)) {
      for (const auto& q : *questions) {
        auto text = toJsonText(encodeElicitationQuestion(q));
        checkWritten(text);
      }
    }
  }
  return 0;
}
