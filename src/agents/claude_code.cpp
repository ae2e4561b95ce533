// Claude Code: its hook events as the dispatch table gives them, its scripted runs told by the
// environment it gives its hooks, its settings files and how it runs a hook.
#include <cstdlib>

#include "agents/agents.h"
#include "context/plan.h"
#include "context/reply.h"
#include "context/session_title.h"
#include "context/transcript_scan.h"
#include "handlers/permission.h"
#include "handlers/plan.h"
#include "handlers/question.h"
#include "handlers/turn_end.h"
#include "handlers/user_prompt.h"
#include "hook/log.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::agents {

namespace {

using handlers::kPermission;
using handlers::kPlan;
using handlers::kQuestion;
using handlers::kTurnEnd;
using hook::permissionRequestForm;

// A question's answers go back in its own input; the permission request that follows for it is
// approved with them. Other tools' PreToolUse events need nothing.
constexpr DispatchRow kEvents[] = {
    {"Stop", "", &kTurnEnd, AnswerRoute::continueWithWords, hook::blockForm},
    {"Notification", "", nullptr, AnswerRoute::nothing, nullptr, skipNotification},
    {"PreToolUse", "AskUserQuestion", &kQuestion, AnswerRoute::permissionDecision,
     hook::preToolUseForm},
    {"PreToolUse", "", nullptr},
    {"PermissionRequest", "AskUserQuestion", nullptr, AnswerRoute::permissionDecision,
     permissionRequestForm, handlers::approveAnsweredQuestion},
    {"PermissionRequest", "ExitPlanMode", &kPlan, AnswerRoute::permissionDecision,
     permissionRequestForm},
    {"PermissionRequest", "", &kPermission, AnswerRoute::permissionDecision, permissionRequestForm},
    {"UserPromptSubmit", "", nullptr, AnswerRoute::nothing, nullptr, handlers::markTypedPrompt},
};

// PreToolUse only for AskUserQuestion: any other tool call would start a process for nothing.
constexpr RegisteredEvent kRegistered[] = {
    {"Stop", "", Waits::forAnswer},
    {"PermissionRequest", "*", Waits::forAnswer},
    {"PreToolUse", "AskUserQuestion", Waits::forAnswer},
    {"UserPromptSubmit", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

constexpr std::string_view kScopes[] = {"user", "project", "local"};

constexpr std::string_view kPlaces[] = {"/usr/local/bin/claude", "/usr/bin/claude",
                                        "/opt/homebrew/bin/claude", "~/.local/bin/claude",
                                        "~/.claude/local/claude"};

std::string settingsFile(std::string_view scope) {
  if (scope == "user")
    return platform::joinPath(platform::homeDirectory(), ".claude/settings.json");
  std::string cwd = platform::currentDirectory();
  if (scope == "project") return platform::joinPath(cwd, ".claude/settings.json");
  if (scope == "local") return platform::joinPath(cwd, ".claude/settings.local.json");
  return {};
}

// `claude -p` and the Agent SDKs say so in the environment of their hooks.
hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a = hook::attendance(std::getenv);
  a.askAnyway = a.askAnyway || input.askWhenUnattended;
  return a;
}

std::optional<std::string> titleOf(const std::string& sessionId, const std::string& cwd) {
  return context::getSessionTitle(sessionId, cwd);
}

// The reply of the event, else the transcript's last one, found in the one pass that also finds
// the session's title for the prompt (remembered for the next turn's end).
handlers::TurnEndContent turnEndOf(const hook::HookInput& input) {
  std::string reply = input.lastAssistantMessage.value_or("");
  if (reply.empty() && input.transcriptPath) {
    auto facts = context::scanTranscript(*input.transcriptPath, input.sessionId);
    if (facts) reply = facts->reply.value_or("");
  }
  return {reply};
}

// The asking agent's own last words in this turn: a subagent's come from its own transcript.
std::optional<std::string> requestContextOf(const hook::HookInput& input) {
  auto transcript = handlers::eventTranscript(input);
  if (!transcript) return std::nullopt;
  return context::lastAssistantMessageOfTurn(*transcript);
}

// The call's questions; in plan mode the plan being written is shown beside them.
std::optional<handlers::Questions> questionsOf(const hook::HookInput& input) {
  auto list = input.toolInput ? hook::elicitationQuestions(*input.toolInput) : std::nullopt;
  if (!list) return std::nullopt;
  handlers::Questions questions{std::move(*list)};
  if (input.permissionMode == "plan") {
    questions.context =
        context::findMostRecentPlanContent(input.transcriptPath, context::PlanAge::mustBeFresh);
    if (questions.context) {
      hook::log("PreToolUse AskUserQuestion: found plan context (" +
                std::to_string(text::characterCount(*questions.context)) + " chars)");
    }
  }
  return questions;
}

std::optional<std::string> planOf(const hook::HookInput& input) {
  return context::findMostRecentPlanContent(input.transcriptPath, context::PlanAge::anyAge);
}

}  // namespace

// The row.
extern constexpr AgentModel kClaudeCode{
    .traits = {.name = "claude-code",
               .displayName = "Claude Code",
               .always = hook::AlwaysPolicy::offeredRules,
               .permissionWait = 0,
               .sessionTitle = titleOf},
    .alsoNamed = "claude",
    .events = kEvents,
    .unknownEvent = {"", "", &kTurnEnd, AnswerRoute::continueWithWords, hook::blockForm},
    .readers = {.terminal = handlers::watchTerminal,
                .turnEnd = turnEndOf,
                .requestContext = requestContextOf,
                .questions = questionsOf,
                .plan = planOf},
    .attendance = attendanceOf,
    .registration = {.scopes = kScopes,
                     .file = settingsFile,
                     .fileLabel = "settings",
                     .sharedScope = "project",
                     .events = kRegistered,
                     .defaultTimeout = 600,
                     .form = CommandForm::execFromVersion,
                     .program = "claude",
                     .programPlaces = kPlaces,
                     .execFormSince = {2, 1, 139},
                     .unattended = UnattendedChoice::settingsEnvironment,
                     .scriptedRuns = "claude -p, the SDKs",
                     .pluginsFolder = ".claude/plugins",
                     .afterInstall = "In Claude Code, /hooks shows the registrations; they take "
                                     "effect in new sessions."},
};

}  // namespace voxbell::agents
