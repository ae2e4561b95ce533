// Codex CLI: its hook events as the dispatch table gives them, its scripted runs told by the
// session's transcript (a hook cannot go by the environment: in the terminal UI, hooks may run
// in a background process that keeps the first UI's environment), its hooks file and trust.
#include <cstdlib>

#include "agents/agents.h"
#include "context/codex_home.h"
#include "context/codex_rollout.h"
#include "handlers/codex_permission.h"
#include "handlers/codex_stop.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"

namespace voxbell::agents {

namespace {

// Its question tool reaches hooks only before it runs and cannot be answered by one; its plans
// are approved in the terminal without a hook: both are left to the terminal.
constexpr DispatchRow kEvents[] = {
    {"Stop", "", handlers::handleCodexStopEvent},
    {"PermissionRequest", "", handlers::handleCodexPermissionRequest},
    {"UserPromptSubmit", "", handlers::handleUserPromptSubmitEvent},
};

// A permission request holds Codex's terminal while the hook runs: it waits only so long.
constexpr RegisteredEvent kRegistered[] = {
    {"Stop", "", Waits::forAnswer},
    {"PermissionRequest", "", Waits::forPermission},
    {"UserPromptSubmit", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

constexpr std::string_view kScopes[] = {"user"};

std::string hooksFile(std::string_view scope) {
  return scope == "user" ? platform::joinPath(context::codexHome(), "hooks.json") : std::string();
}

hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a;
  const char* ask = std::getenv(hook::kUnattendedVariable);
  a.askAnyway =
      input.askWhenUnattended || (ask != nullptr && std::string_view(ask) == hook::kUnattendedAsk);
  if (!input.transcriptPath) {
    // Only `codex exec --ephemeral` keeps no transcript.
    a.unattended = true;
    a.why = "no transcript: an ephemeral codex exec";
  } else if (context::codexSessionIsScripted(*input.transcriptPath).value_or(false)) {
    a.unattended = true;
    a.why = "codex exec";
  }
  return a;
}

// Codex writes a prompt typed in its terminal there at once, also while a hook runs, and sends
// it only once the hook has ended.
std::string historyFile() { return platform::joinPath(context::codexHome(), "history.jsonl"); }

std::optional<std::string> titleOf(const std::string& sessionId, const std::string&) {
  return context::codexSessionTitle(context::codexHome(), sessionId);
}

}  // namespace

// The row.
extern constexpr AgentModel kCodex{
    .traits = {.name = "codex",
               .displayName = "Codex",
               .decisions = hook::DecisionForm::plain,
               .always = hook::AlwaysPolicy::exactCommand,
               // Long enough to hear a request read out and answer it, short enough that
               // somebody at the keyboard is not locked out of Codex's own prompt for long.
               .permissionWait = 120,
               .sessionTitle = titleOf,
               .promptLog = {historyFile, "session_id"}},
    .alsoNamed = "",
    .events = kEvents,
    .unknownEvent = {"", "", skipUnhandledEvent},
    .attendance = attendanceOf,
    .registration = {.scopes = kScopes,
                     .file = hooksFile,
                     .fileLabel = "hooks",
                     .sharedScope = "",
                     .events = kRegistered,
                     .defaultTimeout = 600,
                     .millisecondsFrom = 0,
                     .form = CommandForm::shellOnly,
                     .program = "",
                     .programPlaces = {},
                     .execFormSince = {0, 0, 0},
                     .unattended = UnattendedChoice::hookArgument,
                     .scriptedRuns = "codex exec",
                     .pluginsFolder = "",
                     .trustFile = "config.toml",
                     .untrusted = "Codex runs no hook you have not trusted: start codex and trust "
                                  "them (\"Hooks need review\", or /hooks).",
                     .afterInstall = "Codex runs only hooks you trust: start codex and trust them "
                                     "when it says \"Hooks need review\" (or in /hooks). They take "
                                     "effect in new sessions.",
                     .readsComments = false},
};

}  // namespace voxbell::agents
