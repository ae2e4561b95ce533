#include "entry.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <tuple>

#include "agents/agents.h"
#include "bridge/exchange.h"
#include "hook/attendance.h"
#include "hook/log.h"
#include "hook/markers.h"
#include "hook/output.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "text/text.h"
#include "version.h"

namespace voxbell {

using hook::HookInput;
using hook::log;

namespace {

bool flagExists(const std::string& name) {
  const platform::Directory* dir = hook::scratchDirectory();
  return dir != nullptr && dir->contains(name);
}

// Events that never ask the user (a tool call other than a question, a notification, a typed
// prompt) need not know what the session marked before them.
bool mayAsk(const HookInput& input) {
  const std::string event = input.hookEventName.value_or("");
  return event != "Notification" && event != "UserPromptSubmit" &&
         !(event == "PreToolUse" && input.toolName != "AskUserQuestion");
}

// The event on standard input, logged and decoded; ends the process when the run was cancelled
// meanwhile (0) or the input is not a JSON object (1).
HookInput readEvent(const HookArguments& args) {
  log("Hook started");
  for (const auto& arg : args.ignored) log("Ignoring an unknown argument: " + arg);
  std::string bytes =
      platform::readStandardInput([] { return platform::caughtTerminationSignal() != 0; });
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
  decoded->agent = args.agentModel().traits;
  decoded->permissionWaitSeconds = args.permissionWaitSeconds;
  decoded->askWhenUnattended = args.askWhenUnattended;
  log("Event: " + decoded->hookEventName.value_or("nil") + " session=" + decoded->sessionId +
      (args.agent == nullptr ? "" : " agent=" + std::string(args.agent->traits.name)));
  return std::move(*decoded);
}

// Why the event is left alone (the log line), or nullopt: a hook's own re-entry, a session or
// folder switched off, a scripted run nobody answers.
std::optional<std::string> filteredOut(const HookInput& input, const agents::AgentModel& model) {
  if (input.stopHookActive.value_or(false) && input.hookEventName != "Stop") {
    return "Non-stop event with stop_hook_active=true, skipping";
  }
  if (flagExists(hook::sessionFlagName(input.sessionId))) {
    return "Exiting: voxbell disabled for session=" + input.sessionId;
  }
  if (!input.cwd.empty() && flagExists(hook::directoryFlagName(input.cwd))) {
    return "Exiting: voxbell disabled for cwd=" + input.cwd;
  }
  hook::Attendance a = model.attendance(input);
  if (!a.unattended) return std::nullopt;
  std::string optIn = std::string(hook::kUnattendedVariable) + "=" + hook::kUnattendedAsk;
  if (a.askAnyway) {
    log("Unattended session (" + a.why + "), asking anyway: " + optIn);
    return std::nullopt;
  }
  // Nobody is there to answer: waiting would only hold a scripted run up.
  return "Exiting: unattended session (" + a.why + "); " + optIn + " asks there too";
}

[[noreturn]] void run(const HookArguments& args) {
  HookInput input = readEvent(args);
  const agents::AgentModel& model = args.agentModel();
  if (auto why = filteredOut(input, model)) {
    log(*why);
    hook::exitProcess(0);
  }
  // As early as the session is known: a prompt the user types from here on is news to this run.
  if (mayAsk(input)) input.seen = hook::sessionMarks(input.sessionId, input.agent);
  agents::dispatchRowFor(model, input).handler(input);
  hook::exitProcess(0);
}

}  // namespace

HookArguments parseHookArguments(const std::vector<std::string>& args) {
  HookArguments out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value = i + 1 < args.size() ? args[i + 1] : "";
    if (a == "--version") {
      out.version = true;
    } else if (a == "-h" || a == "--help") {
      out.help = true;
    } else if (a == "--agent" && agents::named(value) != nullptr) {
      out.agent = agents::named(value);
      ++i;
    } else if (a == "--permission-wait" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string::npos && value.size() < 6) {
      out.permissionWaitSeconds = std::stoi(value);
      ++i;
    } else if (a == "--unattended" && value == hook::kUnattendedAsk) {
      out.askWhenUnattended = true;
      ++i;
    } else {
      out.ignored.push_back(a);
    }
  }
  return out;
}

std::vector<std::string> hookArgumentList(const HookArguments& args) {
  std::vector<std::string> out;
  if (args.agent != nullptr)
    out.insert(out.end(), {"--agent", std::string(args.agent->traits.name)});
  if (args.permissionWaitSeconds > 0) {
    out.insert(out.end(), {"--permission-wait", std::to_string(args.permissionWaitSeconds)});
  }
  if (args.askWhenUnattended) out.insert(out.end(), {"--unattended", hook::kUnattendedAsk});
  return out;
}

constexpr std::string_view kHookUsage =
    "usage: voxbell-hook [--agent claude-code|codex|qwen-code] [--permission-wait SECONDS]\n"
    "                    [--unattended ask]\n"
    "The agent runs it once per hook event, with the event as one JSON object on standard\n"
    "input; it puts the reply, permission request, question or plan in front of you through\n"
    "the Voxbell app, waits for your spoken answer and prints the agent's decision.\n"
    "Register it with voxbell-hook-setup install (voxbell-hook-setup install --help);\n"
    "it logs to /tmp/voxbell-agent/debug.log.\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n";

void runHook(int argc, char** argv) {
  if (argc == 4 && argv != nullptr && argv[1] == bridge::kWatchPromptArgument) {
    bridge::withdrawIfAbandoned(argv[2], argv[3]);
    hook::exitProcess(0);
  }
  HookArguments args =
      parseHookArguments(argv == nullptr ? std::vector<std::string>{}
                                         : std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    std::ignore = platform::writeStandardOutput(kHookUsage);
    hook::exitProcess(0);
  }
  if (args.version) {
    std::string text =
        "voxbell-hook " + std::string(kVersion) + " " + std::string(kHookIdentity) + "\n";
    std::ignore = platform::writeStandardOutput(text);
    hook::exitProcess(0);
  }
  // The agent may stop reading before the decision is written; that must not kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  // Cancelling the agent's turn signals its hooks; even then the run ends with status 0.
  platform::catchTerminationSignals();
  hook::holdLogLines();
  hook::showLinesOnStandardError(!args.agentModel().traits.showsStandardError);
  try {
    run(args);
  } catch (...) {
    // Nothing may reach Claude Code as a crash; an unexpected failure hands the decision back.
    hook::exitProcess(0);
  }
}

}  // namespace voxbell
