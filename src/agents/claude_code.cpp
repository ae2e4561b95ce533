// Claude Code: its hook events as the dispatch table gives them, its scripted runs told by the
// environment it gives its hooks, its settings files and how it runs a hook.
#include <cstdlib>

#include "agents/agents.h"
#include "context/session_title.h"
#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"
#include "platform/system.h"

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

}  // namespace

// The row.
extern constexpr AgentModel kClaudeCode{
    .traits = {.name = "claude-code",
               .displayName = "Claude Code",
               .decisions = hook::DecisionForm::withUpdates,
               .always = hook::AlwaysPolicy::offeredRules,
               .permissionWait = 0,
               .sessionTitle = titleOf},
    .alsoNamed = "claude",
    .events = kEvents,
    .unknownEvent = {"", "", handleUnknownEvent},
    .attendance = attendanceOf,
    .registration = {.scopes = kScopes,
                     .file = settingsFile,
                     .fileLabel = "settings",
                     .sharedScope = "project",
                     .events = kRegistered,
                     .defaultTimeout = 600,
                     .millisecondsFrom = 0,
                     .form = CommandForm::execFromVersion,
                     .program = "claude",
                     .programPlaces = kPlaces,
                     .execFormSince = {2, 1, 139},
                     .unattended = UnattendedChoice::settingsEnvironment,
                     .scriptedRuns = "claude -p, the SDKs",
                     .pluginsFolder = ".claude/plugins",
                     .trustFile = "",
                     .untrusted = "",
                     .afterInstall = "In Claude Code, /hooks shows the registrations; they take "
                                     "effect in new sessions.",
                     .readsComments = false},
};

}  // namespace voxbell::agents
