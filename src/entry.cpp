#include "entry.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <tuple>

#include "handlers/permission_request.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "handlers/user_prompt.h"
#include "hook/attendance.h"
#include "hook/log.h"
#include "hook/output.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "text/text.h"
#include "version.h"

namespace voxbell {

using hook::HookInput;
using hook::log;

void skipNotification(const HookInput& input) {
  log("Notification type: " + input.notificationType.value_or("nil") + ", skipping");
}

void handleUnknownEvent(const HookInput& input) {
  log("Unknown event, defaulting to Stop handler");
  handlers::handleStopEvent(input);
}

namespace {

constexpr DispatchRow kDispatchTable[] = {
    {"Stop", "", handlers::handleStopEvent},
    {"Notification", "", skipNotification},
    {"PreToolUse", "", handlers::handlePreAskUserQuestionToolUseEvent},
    {"PermissionRequest", "AskUserQuestion", handlers::handleAskUserQuestionPermission},
    {"PermissionRequest", "ExitPlanMode", handlers::handleExitPlanModePermission},
    {"PermissionRequest", "", handlers::handlePermissionRequestEvent},
    {"UserPromptSubmit", "", handlers::handleUserPromptSubmitEvent},
};

constexpr DispatchRow kUnknownEventRow = {"", "", handleUnknownEvent};

std::string readStandardInput() {
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR && platform::caughtTerminationSignal() == 0) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

bool flagExists(const std::string& name) {
  std::string path = hook::scratchPath(name);
  return !path.empty() && platform::pathExists(path);
}

[[noreturn]] void run() {
  long long startedNs = platform::nowNs();
  log("Hook started");
  std::string bytes = readStandardInput();
  if (int sig = platform::caughtTerminationSignal(); sig != 0) {
    // Cancelled before anything was asked: nothing to withdraw, nothing to decide.
    log(platform::signalName(sig) + " received \xE2\x80\x94 exiting");
    hook::exitProcess(0);
  }
  std::string_view shown =
      text::isValidUtf8(bytes) ? text::characterPrefix(bytes, 500) : std::string_view("(binary)");
  log("Input (" + std::to_string(bytes.size()) + " bytes): " + std::string(shown));

  auto decoded = hook::decodeHookInput(bytes, static_cast<long long>(std::time(nullptr)));
  if (!decoded) {
    log("Failed to decode JSON");
    hook::exitProcess(1);
  }
  std::string().swap(bytes);
  decoded->startedNs = startedNs;
  const HookInput& input = *decoded;
  log("Event: " + input.hookEventName.value_or("nil") + " session=" + input.sessionId);

  if (input.stopHookActive.value_or(false) && input.hookEventName != "Stop") {
    log("Non-stop event with stop_hook_active=true, skipping");
    hook::exitProcess(0);
  }
  if (flagExists(hook::sessionFlagName(input.sessionId))) {
    log("Exiting: voxbell disabled for session=" + input.sessionId);
    hook::exitProcess(0);
  }
  if (!input.cwd.empty() && flagExists(hook::directoryFlagName(input.cwd))) {
    log("Exiting: voxbell disabled for cwd=" + input.cwd);
    hook::exitProcess(0);
  }
  if (hook::Attendance a = hook::attendance(std::getenv); a.unattended) {
    if (!a.askAnyway) {
      // Nobody is there to answer: waiting would only hold a scripted run up.
      log("Exiting: unattended session (" + a.why + "); " + hook::kUnattendedVariable + "=" +
          hook::kUnattendedAsk + " asks there too");
      hook::exitProcess(0);
    }
    log("Unattended session (" + a.why + "), asking anyway: " + hook::kUnattendedVariable + "=" +
        hook::kUnattendedAsk);
  }
  dispatchRowFor(input).handler(input);
  hook::exitProcess(0);
}

}  // namespace

const DispatchRow& dispatchRowFor(const HookInput& input) {
  if (input.hookEventName) {
    for (const auto& row : kDispatchTable) {
      if (row.event == *input.hookEventName && (row.tool.empty() || row.tool == input.toolName)) {
        return row;
      }
    }
  }
  return kUnknownEventRow;
}

void runHook(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::string text =
        "voxbell-hook " + std::string(kVersion) + " " + std::string(kHookIdentity) + "\n";
    std::ignore = ::write(STDOUT_FILENO, text.data(), text.size());
    hook::exitProcess(0);
  }
  // The agent may stop reading before the decision is written; that must not kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  // Cancelling the agent's turn signals its hooks; even then the run ends with status 0.
  platform::catchTerminationSignals();
  try {
    run();
  } catch (...) {
    // Nothing may reach Claude Code as a crash; an unexpected failure hands the decision back.
    hook::exitProcess(0);
  }
}

}  // namespace voxbell
