// Codex CLI: its hook events as the dispatch table gives them, its scripted runs told by the
// session's transcript (a hook cannot go by the environment: in the terminal UI, hooks may run
// in a background process that keeps the first UI's environment), its hooks file and trust.
#include <cstdlib>

#include "agents/agents.h"
#include "context/codex_home.h"
#include "context/codex_rollout.h"
#include "handlers/permission.h"
#include "handlers/turn_end.h"
#include "handlers/user_prompt.h"
#include "platform/files.h"

namespace voxbell::agents {

namespace {

// Its question tool reaches hooks only before it runs and cannot be answered by one; its plans
// come with a turn's end and are approved in its own dialog (the turn's end reads them out).
constexpr DispatchRow kEvents[] = {
    {"Stop", "", &handlers::kTurnEnd, AnswerRoute::continueWithWords, hook::blockForm},
    {"PermissionRequest", "", &handlers::kPermission, AnswerRoute::permissionDecision,
     hook::plainPermissionRequestForm},
    {"UserPromptSubmit", "", nullptr, AnswerRoute::nothing, nullptr, handlers::markTypedPrompt},
};

// A permission request holds Codex's terminal while the hook runs: it waits only so long.
constexpr RegisteredEvent kRegistered[] = {
    {"Stop", "", Waits::forAnswer},
    {"PermissionRequest", "", Waits::forPermission},
    {"UserPromptSubmit", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

std::string hooksFile(std::string_view) {
  return platform::joinPath(context::codexHome(), "hooks.json");
}

hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a = hook::attendedUnlessTold(input.askWhenUnattended);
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

// The turn an event belongs to: every word a prompt shows is that turn's own.
std::string turnOf(const hook::HookInput& input) {
  return hook::eventString(input, "turn_id").value_or("");
}

// The reply of the event, else the turn's own last reply in its rollout; and a plan the turn
// proposed that no turn's end has put yet (Codex cuts it out of the reply).
handlers::TurnEndContent turnEndOf(const hook::HookInput& input) {
  std::string turn = turnOf(input);
  handlers::TurnEndContent content{input.lastAssistantMessage.value_or("")};
  if (!input.transcriptPath) return content;
  if (content.reply.empty()) {
    content.reply = context::codexReplyOfTurn(*input.transcriptPath, turn).value_or("");
  }
  content.plan =
      context::codexPlanOfTurn(*input.transcriptPath, turn, input.stopHookActive.value_or(false));
  return content;
}

// The model's own reason for the call, else its last words in this turn (an apply_patch has no
// reason; an earlier turn's words would be about something else).
std::optional<std::string> requestContextOf(const hook::HookInput& input) {
  if (input.toolInput && input.toolInput->description) return input.toolInput->description;
  if (!input.transcriptPath) return std::nullopt;
  return context::codexReplyOfTurn(*input.transcriptPath, turnOf(input));
}

}  // namespace

// The row.
extern constexpr AgentModel kCodex{
    .traits = {.name = "codex",
               .displayName = "Codex",
               // Long enough to hear a request read out and answer it, short enough that
               // somebody at the keyboard is not locked out of Codex's own prompt for long.
               .permissionWait = 120,
               .sessionTitle = titleOf,
               .promptLog = {historyFile, "session_id"}},
    .events = kEvents,
    .unknownEvent = {"", "", nullptr, AnswerRoute::nothing, nullptr, skipUnhandledEvent},
    .readers = {.turnEnd = turnEndOf,
                .requestContext = requestContextOf,
                .planNote = "To implement the plan, choose \"Yes, implement this plan\" in Codex's "
                            "terminal. What you say here goes back to Codex as changes to the "
                            "plan."},
    .attendance = attendanceOf,
    .registration = {.scopes = kUserScope,
                     .file = hooksFile,
                     .fileLabel = "hooks",
                     .events = kRegistered,
                     .defaultTimeout = 600,
                     .scriptedRuns = "codex exec",
                     .trustFile = "config.toml",
                     .untrusted = "Codex runs no hook you have not trusted: start codex and trust "
                                  "them (\"Hooks need review\", or /hooks).",
                     .afterInstall = "Codex runs only hooks you trust: start codex and trust them "
                                     "when it says \"Hooks need review\" (or in /hooks). They take "
                                     "effect in new sessions."},
};

}  // namespace voxbell::agents
