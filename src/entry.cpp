#include "entry.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <tuple>

#include "agents/agents.h"
#include "bridge/exchange.h"
#include "handlers/turn_end.h"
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

// The event on standard input, logged and decoded as the agent writes it (its event named by the
// registration where the agent does not say), its tool named as the hook reads it; ends the
// process when the run was cancelled meanwhile (0) or the input is not a JSON object (1).
HookInput readEvent(const HookArguments& args) {
  const agents::AgentModel& model = args.agentModel();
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
  auto decoded =
      hook::decodeHookInput(bytes, static_cast<long long>(std::time(nullptr)), model.inputKeys);
  if (!decoded) {
    log("Failed to decode JSON");
    hook::exitProcess(1);
  }
  if (!args.event.empty()) decoded->hookEventName = args.event;
  decoded->toolName = std::string(agents::canonicalToolName(model, decoded->toolName));
  decoded->agent = model.traits;
  decoded->permissionWaitSeconds = args.permissionWaitSeconds;
  decoded->askWhenUnattended = args.askWhenUnattended;
  log("Event: " + decoded->hookEventName.value_or("nil") + " session=" + decoded->sessionId +
      (args.agent == nullptr ? "" : " agent=" + std::string(args.agent->traits.name)));
  return std::move(*decoded);
}

// Why the event is left alone (the log line), or nullopt: a hook's own re-entry, a session or
// folder switched off, a scripted run nobody answers.
std::optional<std::string> filteredOut(const HookInput& input, const agents::AgentModel& model,
                                       const agents::DispatchRow& row) {
  // Only the agent's own turn's end comes again after the hook continued it.
  bool turnEnd = row.prompt == &handlers::kTurnEnd && &row != &model.unknownEvent;
  if (input.stopHookActive.value_or(false) && !turnEnd) {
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
  const agents::DispatchRow& row = agents::dispatchRowFor(model, input);
  if (auto why = filteredOut(input, model, row)) {
    log(*why);
    hook::exitProcess(0);
  }
  // As early as the session is known: a prompt the user types from here on is news to this run.
  // Events that never ask the user need not know what the session marked before them.
  if (row.prompt != nullptr) input.seen = hook::sessionMarks(input.sessionId, input.agent);
  agents::handle(model, row, input);
  hook::exitProcess(0);
}

// An event's name as a registration gives it: letters only.
bool isEventName(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
             std::string::npos;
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
    } else if (a == "--event" && isEventName(value)) {
      out.event = value;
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
  if (!args.event.empty()) out.insert(out.end(), {"--event", args.event});
  return out;
}

namespace {

// Each agent's name as --agent takes it, joined with `between`; with its display name too.
std::string agentNames(std::string_view between, bool displayed) {
  std::string names;
  for (const agents::AgentModel* agent : agents::all()) {
    if (!names.empty()) names += between;
    names += displayed ? agent->traits.displayName : agent->traits.name;
  }
  return names;
}

std::string hookUsage() {
  return "usage: voxbell-hook [--agent " + agentNames("|", false) +
         "]\n"
         "                    [--permission-wait SECONDS] [--unattended ask] [--event NAME]\n"
         "The agent runs it once per hook event, with the event as one JSON object on standard\n"
         "input; it puts the reply, permission request, question or plan in front of you through\n"
         "the Voxbell app, waits for your spoken answer and prints the agent's decision.\n"
         "Register it with voxbell-hook-setup install (voxbell-hook-setup install --help);\n"
         "it logs to /tmp/voxbell-agent/debug.log.\n"
         "  -h, --help     show this text\n"
         "      --version  show the version and the agents it serves\n";
}

}  // namespace

void runHook(int argc, char** argv) {
  if (argc == 4 && argv != nullptr && argv[1] == bridge::kWatchPromptArgument) {
    bridge::withdrawIfAbandoned(argv[2], argv[3]);
    hook::exitProcess(0);
  }
  HookArguments args =
      parseHookArguments(argv == nullptr ? std::vector<std::string>{}
                                         : std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    std::ignore = platform::writeStandardOutput(hookUsage());
    hook::exitProcess(0);
  }
  if (args.version) {
    std::string text = "voxbell-hook " + std::string(kVersion) + " " + std::string(kHookIdentity) +
                       ": " + agentNames(", ", true) + "\n";
    std::ignore = platform::writeStandardOutput(text);
    hook::exitProcess(0);
  }
  // The agent may stop reading before the decision is written; that must not kill the run.
  platform::ignoreBrokenPipes();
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
