#include "handlers/codex_permission.h"

#include "context/codex_rollout.h"
#include "context/git.h"
#include "handlers/ask.h"
#include "handlers/permission_prompt.h"
#include "handlers/permission_request.h"
#include "handlers/permission_response.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "hook/output.h"

namespace voxbell::handlers {

using hook::log;

void handleCodexPermissionRequest(const hook::HookInput& input) {
  const std::string& sid = input.sessionId;
  if (auto why = passesUnasked(input)) {
    log(*why);
    hook::emitPermissionAllow(input.agent.decisions);
    return;
  }
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  PermissionText text = buildPermissionDetails(input.toolName, input.toolInput);
  // The model's own reason for the call, else its last words in this turn (an apply_patch has
  // no reason; an earlier turn's words would be about something else).
  std::optional<std::string> context;
  if (input.toolInput && input.toolInput->description) context = input.toolInput->description;
  if (!context && input.transcriptPath) {
    context = context::codexReplyOfTurn(*input.transcriptPath, input.turnId.value_or(""));
  }
  PermissionOffer offer = permissionOffer(input.agent.always, {input.toolName, sid, {}},
                                          input.toolInput, input.permissionSuggestions);
  for (const auto& line : offer.always.refusals) log(line);
  auto payload = permissionPayload(text, offer, context);
  bridge::Prompt prompt{.status = "permission",
                        .summary = text.summary,
                        .message = hook::toJsonText(payload).value_or("{}")};
  int wait =
      input.permissionWaitSeconds > 0 ? input.permissionWaitSeconds : input.agent.permissionWait;
  if (wait > 0) prompt.timeLimit = wait;
  auto answer = askUser(input, project, {}, std::move(prompt));
  if (!answer || answer->empty()) {
    log("Permission dismissed, yielding to TUI for session=" + sid);
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, readPermissionAnswer(*answer, offer));
}

}  // namespace voxbell::handlers
