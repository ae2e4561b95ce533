#include "agents/agents.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    std::string agent;
    std::optional<std::string> event;
    std::string tool;
    Handler handler;
  } cases[] = {
      {"claude-code", "Stop", "unknown", handlers::handleStopEvent},
      {"claude-code", "Notification", "unknown", skipNotification},
      {"claude-code", "PreToolUse", "Bash", handlers::handlePreAskUserQuestionToolUseEvent},
      {"claude-code", "PermissionRequest", "AskUserQuestion",
       handlers::handleAskUserQuestionPermission},
      {"claude-code", "PermissionRequest", "ExitPlanMode", handlers::handleExitPlanModePermission},
      {"claude-code", "PermissionRequest", "Bash", handlers::handlePermissionRequestEvent},
      {"claude-code", "PermissionRequest", "exitplanmode", handlers::handlePermissionRequestEvent},
      {"claude-code", "UserPromptSubmit", "unknown", handlers::handleUserPromptSubmitEvent},
      {"claude-code", "stop", "unknown", handleUnknownEvent},
      {"claude-code", "SessionStart", "unknown", handleUnknownEvent},
      {"claude-code", std::nullopt, "unknown", handleUnknownEvent},
      {"codex", "Stop", "unknown", handlers::handleCodexStopEvent},
      {"codex", "PermissionRequest", "apply_patch", handlers::handleCodexPermissionRequest},
      {"codex", "UserPromptSubmit", "unknown", handlers::handleUserPromptSubmitEvent},
      // Its question tool cannot be answered by a hook; a session's start needs nothing.
      {"codex", "PreToolUse", "request_user_input", skipUnhandledEvent},
      {"codex", "SessionStart", "unknown", skipUnhandledEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.event.value_or("(absent)") + " / " + c.tool);
    hook::HookInput input;
    input.hookEventName = c.event;
    input.toolName = c.tool;
    EXPECT_EQ(dispatchRowFor(*named(c.agent), input).handler, c.handler);
  }
}

TEST(Agents, EachAgentIsOneRowFoundByItsName) {
  std::vector<std::string_view> names;
  for (const AgentModel* agent : all()) {
    SCOPED_TRACE(agent->traits.name);
    EXPECT_EQ(named(agent->traits.name), agent);
    EXPECT_FALSE(agent->traits.displayName.empty());
    EXPECT_FALSE(agent->registration.scopes.empty());
    EXPECT_FALSE(agent->registration.file(agent->registration.scopes.front()).empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), agent->traits.name), 0);
    names.push_back(agent->traits.name);
  }
  EXPECT_EQ(&defaultAgent(), named("claude-code"));
  EXPECT_EQ(named("claude"), named("claude-code"));
  EXPECT_EQ(named(""), nullptr);
  EXPECT_EQ(named("gemini"), nullptr);
  // Only an agent whose permission requests hold its terminal waits less for them.
  EXPECT_FALSE(takesPermissionWait(*named("claude-code")));
  EXPECT_TRUE(takesPermissionWait(*named("codex")));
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
    EXPECT_EQ(named("codex")->attendance(input).unattended, c.unattended);
  }
}

}  // namespace
}  // namespace voxbell::agents
