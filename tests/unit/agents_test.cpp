#include "agents/agents.h"

#include <gtest/gtest.h>

#include "handlers/codex_permission.h"
#include "handlers/codex_stop.h"
#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::agents {
namespace {

TEST(Agents, OneRowPerEventAndTool) {
  struct Case {
    hook::Agent agent;
    std::optional<std::string> event;
    std::string tool;
    Handler handler;
  } cases[] = {
      {hook::Agent::claudeCode, "Stop", "unknown", handlers::handleStopEvent},
      {hook::Agent::claudeCode, "Notification", "unknown", skipNotification},
      {hook::Agent::claudeCode, "PreToolUse", "Bash",
       handlers::handlePreAskUserQuestionToolUseEvent},
      {hook::Agent::claudeCode, "PermissionRequest", "AskUserQuestion",
       handlers::handleAskUserQuestionPermission},
      {hook::Agent::claudeCode, "PermissionRequest", "ExitPlanMode",
       handlers::handleExitPlanModePermission},
      {hook::Agent::claudeCode, "PermissionRequest", "Bash",
       handlers::handlePermissionRequestEvent},
      {hook::Agent::claudeCode, "PermissionRequest", "exitplanmode",
       handlers::handlePermissionRequestEvent},
      {hook::Agent::claudeCode, "UserPromptSubmit", "unknown",
       handlers::handleUserPromptSubmitEvent},
      {hook::Agent::claudeCode, "stop", "unknown", handleUnknownEvent},
      {hook::Agent::claudeCode, "SessionStart", "unknown", handleUnknownEvent},
      {hook::Agent::claudeCode, std::nullopt, "unknown", handleUnknownEvent},
      {hook::Agent::codex, "Stop", "unknown", handlers::handleCodexStopEvent},
      {hook::Agent::codex, "PermissionRequest", "apply_patch",
       handlers::handleCodexPermissionRequest},
      {hook::Agent::codex, "UserPromptSubmit", "unknown", handlers::handleUserPromptSubmitEvent},
      // Its question tool cannot be answered by a hook; a session's start needs nothing.
      {hook::Agent::codex, "PreToolUse", "request_user_input", skipUnhandledEvent},
      {hook::Agent::codex, "SessionStart", "unknown", skipUnhandledEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(hook::agentName(c.agent)) + " " + c.event.value_or("(absent)") +
                 " / " + c.tool);
    hook::HookInput input;
    input.hookEventName = c.event;
    input.toolName = c.tool;
    EXPECT_EQ(dispatchRowFor(modelOf(c.agent), input).handler, c.handler);
  }
}

TEST(Agents, CodexScriptedRunsAreToldByTheirTranscript) {
  voxbell::testing::TempDir tmp;
  std::string fixtures = std::string(VOXBELL_FIXTURES_DIR) + "/codex/transcripts/";
  struct Case {
    std::optional<std::string> transcript;
    bool unattended;
  } cases[] = {
      {fixtures + "permission-allowed.rollout.jsonl", true},   // codex exec
      {fixtures + "plan-mode-question.rollout.jsonl", false},  // the terminal UI
      {std::nullopt, true},                                    // an ephemeral codex exec
      {tmp / "missing.jsonl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript.value_or("(none)"));
    hook::HookInput input;
    input.transcriptPath = c.transcript;
    EXPECT_EQ(codex().attendance(input).unattended, c.unattended);
  }
}

}  // namespace
}  // namespace voxbell::agents
