// Qwen Code: its hook events as the dispatch table gives them (its tools under its own names), its
// headless runs told by what a terminal session leaves for its hooks, its settings file.
#include <cstdlib>
#include <string_view>
#include <utility>

#include "agents/agents.h"
#include "context/qwen_session.h"
#include "handlers/permission.h"
#include "handlers/plan.h"
#include "handlers/question.h"
#include "handlers/turn_end.h"
#include "handlers/user_prompt.h"
#include "hook/log.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::agents {

namespace {

// Qwen Code's tools read as their Claude Code equivalents, so that a request reads as there and
// "always" keeps exactly the command of a shell request ("replace" is an older name of "edit").
constexpr ToolName kToolNames[] = {
    {"run_shell_command", "Bash"},
    {"write_file", "Write"},
    {"edit", "Edit"},
    {"replace", "Edit"},
    {"read_file", "Read"},
    {"glob", "Glob"},
    {"grep_search", "Grep"},
    {"web_fetch", "WebFetch"},
    {"web_search", "WebSearch"},
    {"ask_user_question", "AskUserQuestion"},
    {"exit_plan_mode", "ExitPlanMode"},
};

// What Qwen Code gives as the last reply of a turn that ended without words.
constexpr std::string_view kNoReply = "[no response text]";

handlers::TurnEndContent turnEndOf(const hook::HookInput& input) {
  std::string reply = input.lastAssistantMessage.value_or("");
  if (reply == kNoReply) reply.clear();
  return {reply};
}

std::optional<std::string> requestContextOf(const hook::HookInput& input) {
  if (!input.toolInput) return std::nullopt;
  return input.toolInput->description;
}

std::optional<std::string> planOf(const hook::HookInput& input) {
  if (!input.rawToolInput) return std::nullopt;
  auto it = input.rawToolInput->find("plan");
  if (it == input.rawToolInput->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a prompt the user typed ("submitted_prompt" present) ends the session's waiting prompts.
// The other sends it reports as prompts (an empty one with each tool result, the block reason of
// the hook's own continuation) are nobody's typing: nothing happens.
void typedPrompt(const hook::HookInput& input, const handlers::Asking& asking) {
  if (!hook::eventString(input, "submitted_prompt")) {
    hook::log(input.prompt.value_or("").empty()
                  ? "A tool result sent on, not a typed prompt: skipping"
                  : "A prompt nobody typed (no submitted_prompt): skipping");
    return;
  }
  handlers::markTypedPrompt(input, asking);
}

// Its questions and plans reach hooks as permission requests too. A turn's end is a prompt
// Qwen Code holds in its terminal until the hook ends; each waits the row's wait. Qwen Code takes
// no "allow" for a question or a plan (it shows its dialog anyway); a "deny" with a message skips
// the dialog and hands the model the message as the call's result.
constexpr DispatchRow kEvents[] = {
    {"Stop", "", &handlers::kTurnEnd, AnswerRoute::continueWithWords, hook::blockForm},
    {"PermissionRequest", "AskUserQuestion", &handlers::kQuestion,
     AnswerRoute::refusalCarryingAnswer, hook::plainPermissionRequestForm},
    {"PermissionRequest", "ExitPlanMode", &handlers::kPlan, AnswerRoute::refusalCarryingAnswer,
     hook::plainPermissionRequestForm},
    {"PermissionRequest", "", &handlers::kPermission, AnswerRoute::permissionDecision,
     hook::plainPermissionRequestForm},
    {"UserPromptSubmit", "", nullptr, AnswerRoute::nothing, nullptr, typedPrompt},
    {"SessionEnd", "", nullptr, AnswerRoute::nothing, nullptr, handlers::endSession},
};

// Every prompt holds Qwen Code's terminal while the hook waits: each waits only so long.
constexpr RegisteredEvent kRegistered[] = {
    {"Stop", "", Waits::forTurnEnd},
    {"PermissionRequest", "", Waits::forPermission},
    {"UserPromptSubmit", "", Waits::no},
    {"SessionEnd", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

std::string settingsFile(std::string_view) {
  return platform::joinPath(context::qwenHome(), "settings.json");
}

// Qwen Code's terminal UI gives its hooks the address of its session messaging socket and
// registers itself among the running sessions (even with messaging switched off); a headless run
// (qwen -p) does neither. Its permission mode tells nothing: both may run in "auto".
hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a = hook::attendedUnlessTold(input.askWhenUnattended);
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
               // As Codex's: somebody at the keyboard is locked out of the dialog meanwhile.
               .permissionWait = 120,
               // Long enough to hear a long reply read out and answer it; a prompt typed
               // meanwhile waits at most this long (Esc sends it at once).
               .turnEndWait = 300,
               .sessionTitle = nullptr,
               // Each turn's end would otherwise show "Stop says:" and the run's log lines.
               .showsStandardError = true},
    .alsoNamed = "qwen",
    .toolNames = kToolNames,
    .events = kEvents,
    .unknownEvent = {"", "", nullptr, AnswerRoute::nothing, nullptr, skipUnhandledEvent},
    .readers = {.turnEnd = turnEndOf,
                .requestContext = requestContextOf,
                .plan = planOf,
                .planNote = "To carry out the plan, choose \"Yes\" when Qwen Code asks \"Would you "
                            "like to proceed?\" in its terminal, once you answer here without "
                            "changes. What you say here goes back to Qwen Code as changes to the "
                            "plan."},
    .attendance = attendanceOf,
    .registration = {.scopes = kUserScope,
                     .file = settingsFile,
                     .fileLabel = "settings",
                     .events = kRegistered,
                     .defaultTimeout = 60,
                     .millisecondsFrom = 1000,
                     .scriptedRuns = "qwen -p",
                     .afterInstall = "Qwen Code reads its hooks when a session starts: they take "
                                     "effect in new sessions (/hooks lists them).",
                     .readsComments = true},
};

}  // namespace voxbell::agents
