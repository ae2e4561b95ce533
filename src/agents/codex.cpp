// Codex CLI: its hook events as the dispatch table gives them, and its scripted runs told by the
// session's transcript (a hook cannot go by the environment: in the terminal UI, hooks may run
// in a background process that keeps the first UI's environment).
#include <cstdlib>

#include "agents/agents.h"
#include "context/codex_rollout.h"
#include "handlers/codex_permission.h"
#include "handlers/codex_stop.h"
#include "handlers/user_prompt.h"

namespace voxbell::agents {

namespace {

// Its question tool reaches hooks only before it runs and cannot be answered by one; its plans
// are approved in the terminal without a hook: both are left to the terminal.
constexpr DispatchRow kEvents[] = {
    {"Stop", "", handlers::handleCodexStopEvent},
    {"PermissionRequest", "", handlers::handleCodexPermissionRequest},
    {"UserPromptSubmit", "", handlers::handleUserPromptSubmitEvent},
};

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

}  // namespace

const AgentModel& codex() {
  static const AgentModel model{
      hook::Agent::codex, kEvents, {"", "", skipUnhandledEvent}, attendanceOf};
  return model;
}

}  // namespace voxbell::agents
