#include "handlers/user_prompt.h"

#include <tuple>

#include "bridge/delivery.h"
#include "bridge/wait.h"

namespace voxbell::handlers {

void handleUserPromptSubmitEvent(const hook::HookInput& input) {
  // First the marker: Claude Code holds the typed prompt back until a waiting Stop hook ends.
  std::ignore = bridge::recordTypedPrompt(input.sessionId, input.startedNs);
  bridge::dismissAgent(input.sessionId);
}

}  // namespace voxbell::handlers
