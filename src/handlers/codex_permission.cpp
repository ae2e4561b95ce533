#include "handlers/codex_permission.h"

#include "context/codex_rollout.h"
#include "handlers/permission_request.h"

namespace voxbell::handlers {

namespace {

// The model's own reason for the call, else its last words in this turn (an apply_patch has no
// reason; an earlier turn's words would be about something else).
std::optional<std::string> codexContext(const hook::HookInput& input) {
  if (input.toolInput && input.toolInput->description) return input.toolInput->description;
  if (!input.transcriptPath) return std::nullopt;
  return context::codexReplyOfTurn(*input.transcriptPath, input.turnId.value_or(""));
}

}  // namespace

void handleCodexPermissionRequest(const hook::HookInput& input) {
  askPermissionHoldingTerminal(input, codexContext);
}

}  // namespace voxbell::handlers
