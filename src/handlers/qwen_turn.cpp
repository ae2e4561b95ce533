/*
 * Relays the reply at a turn's end, and ends the session's waiting prompts when the user types or
 * the session closes.
 */
#include "handlers/qwen_turn.h"

#include <tuple>

#include "bridge/exchange.h"
#include "context/git.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"
#include "hook/log.h"
#include "hook/markers.h"

namespace voxbell::handlers {

using hook::log;

void handleQwenStopEvent(const hook::HookInput& input) {
  std::string reply = input.lastAssistantMessage.value_or("");
  // An emptied reply makes relayFinalReply return before it asks anything.
  if (reply == kQwenNoReply) reply.clear();
  relayFinalReply(input, context::getProjectInfo(input.cwd), {}, reply);
}

void handleQwenUserPromptSubmit(const hook::HookInput& input) {
  // Presence is what counts: an empty submitted_prompt still passes as typed.
  if (!input.submittedPrompt) {
    log(input.prompt.value_or("").empty()
            ? "A tool result sent on, not a typed prompt: skipping"
            : "A prompt nobody typed (no submitted_prompt): skipping");
    return;
  }
  handleUserPromptSubmitEvent(input);
}

void handleQwenSessionEnd(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  log("Session ended: withdrawing the prompts of session=" + sid);
  // The marker ends the session's hooks that still wait, as a typed prompt does.
  std::ignore = hook::recordMarker(hook::typedPromptMarkerName(sid));
  // Withdrawn after the marker is recorded, the same order as in handleUserPromptSubmitEvent.
  bridge::withdrawPrompt(sid);
}

}  // namespace voxbell::handlers
