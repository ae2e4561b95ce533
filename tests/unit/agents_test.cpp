/*
 * Pins how a hook event is routed to a handler, how an agent is looked up by name, and how a run
 * is judged attended or not. The routing table builds a HookInput by hand, resolves the agent
 * through named() and compares the handler in the row that dispatchRowFor returns, so no handler
 * is run here. The attendance tests pass a similar input to the agent's own attendance function,
 * once with transcript files as evidence and once with environment variables and a session record.
 * The last test changes process-wide variables step by step, so its steps depend on their order.
 */
#include "agents/agents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "handlers/codex_permission.h"
#include "handlers/codex_stop.h"
#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/qwen_permission.h"
#include "handlers/qwen_turn.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::agents {
namespace {

// Matching is exact and case-sensitive: "stop" lands on the unknown-event handler, and
// "exitplanmode" gets the general permission handler instead of the plan one. An absent event is
// treated like an unknown one.
TEST(Agents, OneRowPerEventAndTool) {
  struct Case {
    std::string agent;
    std::optional<std::string> event;
    std::string tool;
    // Null means the expected handler is not named here; the loop then compares with the row an
    // ordinary shell tool gets.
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
      {"qwen-code", "Stop", "unknown", handlers::handleQwenStopEvent},
      // Its questions and plans come as permission requests, under its own tool names.
      {"qwen-code", "PermissionRequest", "ask_user_question", handlers::handleQwenQuestion},
      {"qwen-code", "PermissionRequest", "exit_plan_mode", handlers::handleQwenPlan},
      {"qwen-code", "PermissionRequest", "AskUserQuestion", nullptr},
      {"qwen-code", "UserPromptSubmit", "unknown", handlers::handleQwenUserPromptSubmit},
      {"qwen-code", "SessionEnd", "unknown", handlers::handleQwenSessionEnd},
      {"qwen-code", "Notification", "unknown", skipUnhandledEvent},
      {"qwen-code", "MessageDisplay", "unknown", skipUnhandledEvent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.event.value_or("(absent)") + " / " + c.tool);
    hook::HookInput input;
    input.hookEventName = c.event;
    input.toolName = c.tool;
    // The pointer from named() is dereferenced directly, so an agent added to the table must be a
    // registered one.
    Handler handler = dispatchRowFor(*named(c.agent), input).handler;
    if (c.handler != nullptr) {
      EXPECT_EQ(handler, c.handler);
    } else {
      // Any other tool: the agent's own request row, which is none of the special ones.
      EXPECT_EQ(handler, dispatchRowFor(*named(c.agent),
                                        [] {
                                          // A plain shell request serves as the reference.
                                          // "AskUserQuestion" must end in the same row, because
                                          // that spelling has no special meaning for qwen-code.
                                          hook::HookInput shell;
                                          shell.hookEventName = "PermissionRequest";
                                          shell.toolName = "run_shell_command";
                                          return shell;
                                        }())
                             .handler);
      // Equality alone would also hold if both requests fell into the question row, so that case
      // is ruled out separately.
      EXPECT_NE(handler, handlers::handleQwenQuestion);
    }
  }
}

TEST(Agents, EachAgentIsOneRowFoundByItsName) {
  std::vector<std::string_view> names;
  for (const AgentModel* agent : all()) {
    SCOPED_TRACE(agent->traits.name);
    // Compared by address: the lookup must return the very object that all() lists, not an equal
    // copy.
    EXPECT_EQ(named(agent->traits.name), agent);
    EXPECT_FALSE(agent->traits.displayName.empty());
    EXPECT_FALSE(agent->registration.scopes.empty());
    EXPECT_FALSE(agent->registration.file(agent->registration.scopes.front()).empty());
    // Counted before the name is added, so a first sighting gives 0 and a duplicate name gives 1.
    EXPECT_EQ(std::count(names.begin(), names.end(), agent->traits.name), 0);
    names.push_back(agent->traits.name);
  }
  EXPECT_EQ(&defaultAgent(), named("claude-code"));
  // The short names "claude" and "qwen" reach the same rows as the full ones. An empty or
  // unregistered name gives null and not the default agent, so a caller has to choose the fallback
  // itself.
  EXPECT_EQ(named("claude"), named("claude-code"));
  EXPECT_EQ(named(""), nullptr);
  EXPECT_EQ(named("gemini"), nullptr);
  // Only an agent whose permission requests hold its terminal waits less for them.
  EXPECT_FALSE(takesPermissionWait(*named("claude-code")));
  EXPECT_TRUE(takesPermissionWait(*named("codex")));
  EXPECT_TRUE(takesPermissionWait(*named("qwen-code")));
  EXPECT_EQ(named("qwen"), named("qwen-code"));
}

// Having no transcript path and having a path to a missing file are opposite answers: the first
// counts as unattended, the second as attended.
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

// A Qwen Code session in its terminal gives its hooks the messaging socket's address, or has
// registered itself as a terminal session; a headless run (qwen -p) has neither.
TEST(Agents, QwenHeadlessRunsAreToldByTheTerminalsTraces) {
  voxbell::testing::TempDir tmp;
  const char* socket = std::getenv("QWEN_CODE_MESSAGING_SOCKET");
  // Copied before the first setenv, since changing the environment may invalidate the text getenv
  // points to. Afterwards the pointer itself serves only to tell whether the variable was set.
  std::string saved = socket != nullptr ? socket : "";
  ::setenv("QWEN_HOME", (tmp / "qwen").c_str(), 1);
  hook::HookInput input;
  input.sessionId = "1798f2db-4613-4350-87ad-c9103aa3dc95";
  ::setenv("QWEN_CODE_MESSAGING_SOCKET", "/tmp/qwen-socks-a3530c90461db16a/24220.sock", 1);
  // The socket address is enough by itself: no session record has been written under QWEN_HOME
  // yet.
  EXPECT_FALSE(named("qwen")->attendance(input).unattended);
  ::unsetenv("QWEN_CODE_MESSAGING_SOCKET");
  // Now both traces are missing, the variable and the record, which is what makes the run
  // headless.
  hook::Attendance headless = named("qwen")->attendance(input);
  EXPECT_TRUE(headless.unattended);
  EXPECT_EQ(headless.why, "no terminal session: a headless qwen -p");
  // Messaging switched off: the session's record names this process's parent, which started it.
  ASSERT_TRUE(platform::createDirectories(tmp / "qwen/sessions"));
  // The file is named after this process's parent, because the test process plays the part of the
  // hook. The record repeats the input's session id, while its pid field holds 1; the session must
  // count as attended all the same.
  ASSERT_TRUE(platform::writeFileReplacing(
      tmp / ("qwen/sessions/" + std::to_string(::getppid()) + ".json"),
      R"({"pid":1,"sessionId":")" + input.sessionId + R"(","kind":"tui"})"));
  EXPECT_FALSE(named("qwen")->attendance(input).unattended);
  ::unsetenv("QWEN_HOME");
  // Put back only if it was set at the start; otherwise it stays unset, as it was found.
  if (socket != nullptr) ::setenv("QWEN_CODE_MESSAGING_SOCKET", saved.c_str(), 1);
}

}  // namespace
}  // namespace voxbell::agents
