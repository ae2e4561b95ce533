#include "entry.h"

#include <gtest/gtest.h>

#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"

namespace voxbell {
namespace {

TEST(Dispatch, OneRowPerEventAndTool) {
  struct Case {
    std::optional<std::string> event;
    std::string tool;
    Handler handler;
  } cases[] = {
      {"Stop", "unknown", handlers::handleStopEvent},
      {"Notification", "unknown", skipNotification},
      {"PreToolUse", "Bash", handlers::handlePreAskUserQuestionToolUseEvent},
      {"PreToolUse", "AskUserQuestion", handlers::handlePreAskUserQuestionToolUseEvent},
      {"PermissionRequest", "AskUserQuestion", handlers::handleAskUserQuestionPermission},
      {"PermissionRequest", "ExitPlanMode", handlers::handleExitPlanModePermission},
      {"PermissionRequest", "Bash", handlers::handlePermissionRequestEvent},
      {"PermissionRequest", "unknown", handlers::handlePermissionRequestEvent},
      {"PermissionRequest", "exitplanmode", handlers::handlePermissionRequestEvent},
      {"UserPromptSubmit", "unknown", handlers::handleUserPromptSubmitEvent},
      {"stop", "unknown", handleUnknownEvent},
      {"SessionStart", "unknown", handleUnknownEvent},
      {std::nullopt, "unknown", handleUnknownEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.value_or("(absent)") + " / " + c.tool);
    hook::HookInput input;
    input.hookEventName = c.event;
    input.toolName = c.tool;
    EXPECT_EQ(dispatchRowFor(input).handler, c.handler);
  }
}

}  // namespace
}  // namespace voxbell
