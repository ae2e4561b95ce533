// Whole events: decoding never fails but for a non-object, and every decision written from what
// was decoded is valid JSON with every solidus escaped.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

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
  auto input = voxbell::hook::decodeHookInput(bytes, 1);
  if (!input) return 0;
  using namespace voxbell::hook;
  // A missing last message goes in as an empty one, so this check runs for every decoded event.
  checkWritten(hookOutputText(stopHookDecision(input->lastAssistantMessage.value_or(""))));
  for (DecisionForm form : {DecisionForm::withUpdates, DecisionForm::plain}) {
    checkWritten(hookOutputText(
        permissionDecision(form, {PermissionDecision::deny, input->message}, input->rawToolInput)));
  }
  // The answers are read from the tool input, so this decision is checked only when there is one.
  if (input->toolInput) {
    checkWritten(hookOutputText(preToolUseDecision(
        PreToolUseDecision::allow, input->toolInput->answers, input->rawToolInput)));
    // Each question is also encoded alone and held to the same check.
    if (auto questions = elicitationQuestions(*input->toolInput)) {
      for (const auto& q : *questions) {
        auto text = toJsonText(encodeElicitationQuestion(q));
        checkWritten(text);
      }
    }
  }
  return 0;
}
