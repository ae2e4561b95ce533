#include "handlers/user_prompt.h"

#include <tuple>

#include "bridge/exchange.h"
#include "context/terminal_lines.h"
#include "hook/log.h"
#include "hook/markers.h"

namespace voxbell::handlers {

void handleUserPromptSubmitEvent(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (input.prompt && context::isTaskNotification(*input.prompt)) {
    // Nobody typed it: only the session's waiting turn ends give way (Claude Code holds the
    // notification back until they end); permission requests, questions and plans stay up.
    hook::log("Background task finished: ending the waiting turn ends of session=" + sid);
    std::ignore = hook::recordMarker(hook::taskMarkerName(sid));
    return;
  }
  // First the marker: Claude Code holds the typed prompt back until a waiting Stop hook ends.
  std::ignore = hook::recordMarker(hook::typedPromptMarkerName(sid));
  bridge::withdrawPrompt(sid);
}

}  // namespace voxbell::handlers
