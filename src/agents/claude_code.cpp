// Claude Code: its hook events as the dispatch table gives them, and its scripted runs told by
// the environment it gives its hooks.
#include <cstdlib>

#include "agents/agents.h"
#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"

namespace voxbell::agents {

namespace {

constexpr DispatchRow kEvents[] = {
    {"Stop", "", handlers::handleStopEvent},
    {"Notification", "", skipNotification},
    {"PreToolUse", "", handlers::handlePreAskUserQuestionToolUseEvent},
    {"PermissionRequest", "AskUserQuestion", handlers::handleAskUserQuestionPermission},
    {"PermissionRequest", "ExitPlanMode", handlers::handleExitPlanModePermission},
    {"PermissionRequest", "", handlers::handlePermissionRequestEvent},
    {"UserPromptSubmit", "", handlers::handleUserPromptSubmitEvent},
};

// `claude -p` and the Agent SDKs say so in the environment of their hooks.
hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a = hook::attendance(std::getenv);
  a.askAnyway = a.askAnyway || input.askWhenUnattended;
  return a;
}

}  // namespace

const AgentModel& claudeCode() {
  static const AgentModel model{
      hook::Agent::claudeCode, kEvents, {"", "", handleUnknownEvent}, attendanceOf};
  return model;
}

}  // namespace voxbell::agents
