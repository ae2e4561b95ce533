#include "agents/agents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "handlers/permission.h"
#include "handlers/plan.h"
#include "handlers/question.h"
#include "handlers/turn_end.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "text/text.h"

namespace voxbell::agents {
namespace {

TEST(Agents, EachEventHasItsPromptKindAndAnswerRoute) {
  using handlers::kPermission;
  using handlers::kPlan;
  using handlers::kQuestion;
  using handlers::kTurnEnd;
  using R = AnswerRoute;
  struct Case {
    std::string agent;
    std::optional<std::string> event;
    std::string tool;  // as the agent names it
    const handlers::PromptKind* prompt;
    AnswerRoute route;
  } cases[] = {
      {"claude-code", "Stop", "unknown", &kTurnEnd, R::continueWithWords},
      {"claude-code", "Notification", "unknown", nullptr, R::nothing},
      {"claude-code", "PreToolUse", "AskUserQuestion", &kQuestion, R::permissionDecision},
      {"claude-code", "PreToolUse", "Bash", nullptr, R::nothing},
      // Answered by its question's own prompt already.
      {"claude-code", "PermissionRequest", "AskUserQuestion", nullptr, R::permissionDecision},
      {"claude-code", "PermissionRequest", "ExitPlanMode", &kPlan, R::permissionDecision},
      {"claude-code", "PermissionRequest", "Bash", &kPermission, R::permissionDecision},
      {"claude-code", "PermissionRequest", "exitplanmode", &kPermission, R::permissionDecision},
      {"claude-code", "UserPromptSubmit", "unknown", nullptr, R::nothing},
      // Any event it does not know is taken for the end of a turn.
      {"claude-code", "stop", "unknown", &kTurnEnd, R::continueWithWords},
      {"claude-code", "SessionStart", "unknown", &kTurnEnd, R::continueWithWords},
      {"claude-code", std::nullopt, "unknown", &kTurnEnd, R::continueWithWords},
      {"codex", "Stop", "unknown", &kTurnEnd, R::continueWithWords},
      {"codex", "PermissionRequest", "apply_patch", &kPermission, R::permissionDecision},
      {"codex", "UserPromptSubmit", "unknown", nullptr, R::nothing},
      // Its question tool cannot be answered by a hook; a session's start needs nothing.
      {"codex", "PreToolUse", "request_user_input", nullptr, R::nothing},
      {"codex", "SessionStart", "unknown", nullptr, R::nothing},
      {"qwen-code", "Stop", "unknown", &kTurnEnd, R::continueWithWords},
      // Its questions and plans come as permission requests, under its own tool names.
      {"qwen-code", "PermissionRequest", "ask_user_question", &kQuestion, R::refusalCarryingAnswer},
      {"qwen-code", "PermissionRequest", "exit_plan_mode", &kPlan, R::refusalCarryingAnswer},
      {"qwen-code", "PermissionRequest", "run_shell_command", &kPermission, R::permissionDecision},
      {"qwen-code", "UserPromptSubmit", "unknown", nullptr, R::nothing},
      {"qwen-code", "SessionEnd", "unknown", nullptr, R::nothing},
      {"qwen-code", "Notification", "unknown", nullptr, R::nothing},
      {"qwen-code", "MessageDisplay", "unknown", nullptr, R::nothing},
      {"copilot-cli", "agentStop", "unknown", &kTurnEnd, R::continueWithWords},
      {"copilot-cli", "permissionRequest", "bash", &kPermission, R::permissionDecision},
      // Its questions and plans reach hooks before their tool runs; a refusal answers them.
      {"copilot-cli", "preToolUse", "ask_user", &kQuestion, R::refusalCarryingAnswer},
      {"copilot-cli", "preToolUse", "exit_plan_mode", &kPlan, R::refusalCarryingAnswer},
      {"copilot-cli", "preToolUse", "bash", nullptr, R::nothing},
      {"copilot-cli", "userPromptSubmitted", "unknown", nullptr, R::nothing},
      {"copilot-cli", "sessionEnd", "unknown", nullptr, R::nothing},
      {"copilot-cli", "Stop", "unknown", nullptr, R::nothing},
      {"copilot-cli", std::nullopt, "unknown", nullptr, R::nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.event.value_or("(absent)") + " / " + c.tool);
    const AgentModel& agent = *named(c.agent);
    hook::HookInput input;
    input.hookEventName = c.event;
    input.toolName = std::string(canonicalToolName(agent, c.tool));
    const DispatchRow& row = dispatchRowFor(agent, input);
    EXPECT_EQ(row.prompt, c.prompt);
    EXPECT_EQ(row.route, c.route);
    // A prompt has a form to answer in, unless nothing goes back; an event without one acts,
    // but for a tool call before it runs, which needs nothing.
    EXPECT_EQ(row.form != nullptr, c.route != R::nothing);
    if (c.prompt == nullptr) {
      EXPECT_TRUE(row.act != nullptr || text::toLower(std::string(row.event)) == "pretooluse");
    }
  }
}

TEST(Agents, ToolsAreReadByTheirCanonicalNames) {
  EXPECT_EQ(canonicalToolName(*named("qwen"), "run_shell_command"), "Bash");
  EXPECT_EQ(canonicalToolName(*named("qwen"), "replace"), "Edit");
  EXPECT_EQ(canonicalToolName(*named("qwen"), "Bash"), "Bash");
  EXPECT_EQ(canonicalToolName(*named("qwen"), "a_tool_of_its_own"), "a_tool_of_its_own");
  EXPECT_EQ(canonicalToolName(*named("claude"), "run_shell_command"), "run_shell_command");
}

TEST(Agents, APromptWaitsAsItsEventIsRegistered) {
  const AgentModel& claude = *named("claude");
  const AgentModel& codex = *named("codex");
  const AgentModel& qwen = *named("qwen");
  EXPECT_EQ(timeLimitOf(claude, "PermissionRequest"), 1800);
  EXPECT_EQ(timeLimitOf(claude, "SessionStart"), 1800);  // not registered: as long as any
  EXPECT_EQ(timeLimitOf(codex, "Stop"), 1800);
  EXPECT_EQ(timeLimitOf(codex, "PermissionRequest"), codex.traits.permissionWait);
  EXPECT_EQ(timeLimitOf(codex, "PermissionRequest", 45), 45);  // --permission-wait
  EXPECT_EQ(timeLimitOf(qwen, "Stop", 45), qwen.traits.turnEndWait);
  EXPECT_EQ(timeLimitOf(qwen, "PermissionRequest"), qwen.traits.permissionWait);
  EXPECT_EQ(waitSeconds(qwen, Waits::no), 0);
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
  EXPECT_TRUE(takesPermissionWait(*named("qwen-code")));
  EXPECT_EQ(named("qwen"), named("qwen-code"));
  EXPECT_EQ(named("copilot"), named("copilot-cli"));
  EXPECT_TRUE(takesPermissionWait(*named("copilot")));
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
