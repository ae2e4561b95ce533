// Qwen Code: its hook events as the dispatch table gives them (its tools under its own names), its
// headless runs told by what a terminal session leaves for its hooks, its settings file.
#include <cstdlib>
#include <string_view>
#include <utility>

#include "agents/agents.h"
#include "context/qwen_session.h"
#include "handlers/qwen_permission.h"
#include "handlers/qwen_turn.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::agents {

namespace {

// Qwen Code's tools read as their Claude Code equivalents, so that a request reads as there and
// "always" keeps exactly the command of a shell request ("replace" is an older name of "edit").
constexpr std::pair<std::string_view, std::string_view> kToolNames[] = {
    {"run_shell_command", "Bash"}, {"write_file", "Write"},   {"edit", "Edit"},
    {"replace", "Edit"},           {"read_file", "Read"},     {"glob", "Glob"},
    {"grep_search", "Grep"},       {"web_fetch", "WebFetch"}, {"web_search", "WebSearch"},
};

void permissionRequest(const hook::HookInput& input) {
  for (const auto& [own, claude] : kToolNames) {
    if (input.toolName != own) continue;
    hook::HookInput renamed = input;
    renamed.toolName = std::string(claude);
    handlers::handleQwenPermissionRequest(renamed);
    return;
  }
  handlers::handleQwenPermissionRequest(input);
}

// Its questions and plans reach hooks as permission requests too.
constexpr DispatchRow kEvents[] = {
    {"Stop", "", handlers::handleQwenStopEvent},
    {"PermissionRequest", "ask_user_question", handlers::handleQwenQuestion},
    {"PermissionRequest", "exit_plan_mode", handlers::handleQwenPlan},
    {"PermissionRequest", "", permissionRequest},
    {"UserPromptSubmit", "", handlers::handleQwenUserPromptSubmit},
    {"SessionEnd", "", handlers::handleQwenSessionEnd},
};

// Every prompt holds Qwen Code's terminal while the hook waits: each waits only so long.
constexpr RegisteredEvent kRegistered[] = {
    {"Stop", "", Waits::forTurnEnd},
    {"PermissionRequest", "", Waits::forPermission},
    {"UserPromptSubmit", "", Waits::no},
    {"SessionEnd", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

constexpr std::string_view kScopes[] = {"user"};

std::string settingsFile(std::string_view scope) {
  return scope == "user" ? platform::joinPath(context::qwenHome(), "settings.json") : std::string();
}

// Qwen Code's terminal UI gives its hooks the address of its session messaging socket and
// registers itself among the running sessions (even with messaging switched off); a headless run
// (qwen -p) does neither. Its permission mode tells nothing: both may run in "auto".
hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a;
  const char* ask = std::getenv(hook::kUnattendedVariable);
  a.askAnyway =
      input.askWhenUnattended || (ask != nullptr && std::string_view(ask) == hook::kUnattendedAsk);
  const char* socket = std::getenv("QWEN_CODE_MESSAGING_SOCKET");
  if (socket != nullptr && *socket != '\0') return a;
  if (context::qwenTerminalSession(context::qwenHome(), input.sessionId,
                                   platform::starterProcesses())) {
    return a;
  }
  a.unattended = true;
  a.why = "no terminal session: a headless qwen -p";
  return a;
}

}  // namespace

// The row.
extern constexpr AgentModel kQwenCode{
    .traits = {.name = "qwen-code",
               .displayName = "Qwen Code",
               .decisions = hook::DecisionForm::plain,
               // It takes no permission rules from a hook ("updatedPermissions" is dropped).
               .always = hook::AlwaysPolicy::exactCommand,
               // As Codex's: somebody at the keyboard is locked out of the dialog meanwhile.
               .permissionWait = 120,
               // Long enough to hear a long reply read out and answer it; a prompt typed
               // meanwhile waits at most this long (Esc sends it at once).
               .turnEndWait = 300,
               .sessionTitle = nullptr,
               // Each turn's end would otherwise show "Stop says:" and the run's log lines.
               .showsStandardError = true},
    .alsoNamed = "qwen",
    .events = kEvents,
    .unknownEvent = {"", "", skipUnhandledEvent},
    .attendance = attendanceOf,
    .registration = {.scopes = kScopes,
                     .file = settingsFile,
                     .fileLabel = "settings",
                     .sharedScope = "",
                     .events = kRegistered,
                     .defaultTimeout = 60,
                     .millisecondsFrom = 1000,
                     .form = CommandForm::shellOnly,
                     .program = "",
                     .programPlaces = {},
                     .execFormSince = {0, 0, 0},
                     .unattended = UnattendedChoice::hookArgument,
                     .scriptedRuns = "qwen -p",
                     .pluginsFolder = "",
                     .trustFile = "",
                     .untrusted = "",
                     .afterInstall = "Qwen Code reads its hooks when a session starts: they take "
                                     "effect in new sessions (/hooks lists them).",
                     .readsComments = true},
};

}  // namespace voxbell::agents
