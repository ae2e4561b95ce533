#include "handlers/user_prompt.h"

#include <tuple>

#include "bridge/exchange.h"
#include "context/terminal_lines.h"
#include "hook/log.h"
#include "hook/markers.h"

namespace voxbell::handlers {

void markTypedPrompt(const hook::HookInput& input, const Asking&) {
  const std::string& sid = input.sessionId;
  if (input.prompt && context::isTaskNotification(*input.prompt)) {
    // Nobody typed it: only the session's waiting turn ends give way (Claude Code holds the
    // notification back until they end); permission requests, questions and plans stay up.
    hook::log("Background task finished: ending the waiting turn ends of session=" + sid);
    std::ignore = hook::recordMarker(hook::taskMarkerName(sid));
    return;
  }
  // First the marker: the agent holds the typed prompt back until a waiting turn's end ends.
  std::ignore = hook::recordMarker(hook::typedPromptMarkerName(sid));
  bridge::withdrawPrompt(sid);
}

void endSession(const hook::HookInput& input, const Asking&) {
  const std::string& sid = input.sessionId;
  hook::log("Session ended: withdrawing the prompts of session=" + sid);
  // The marker ends the session's hooks that still wait, as a typed prompt does.
  std::ignore = hook::recordMarker(hook::typedPromptMarkerName(sid));
  bridge::withdrawPrompt(sid);
}

}  // namespace voxbell::handlers
