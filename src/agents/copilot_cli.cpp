// GitHub Copilot CLI: its events (camelCase members; most do not say which event they are, so each
// registration names its event on the hook's command line), its tools under their Claude Code
// names, its decision forms, its session folder, its scripted runs told by the terminal UI's trace
// in the environment, its hooks file.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agents/agents.h"
#include "context/copilot_events.h"
#include "handlers/permission.h"
#include "handlers/plan.h"
#include "handlers/question.h"
#include "handlers/turn_end.h"
#include "handlers/user_prompt.h"
#include "hook/log.h"
#include "platform/files.h"

namespace voxbell::agents {

namespace {

using nlohmann::json;

constexpr ToolName kToolNames[] = {
    {"bash", "Bash"},
    {"create", "Write"},
    {"edit", "Edit"},
    {"view", "Read"},
    {"glob", "Glob"},
    {"grep", "Grep"},
    {"ask_user", "AskUserQuestion"},
    {"exit_plan_mode", "ExitPlanMode"},
};

// {"behavior":"allow"} runs the tool without Copilot's dialog; {"behavior":"deny","message":M}
// hands the model "Permission denied by a PermissionRequest hook: M".
std::optional<json> permissionForm(const hook::Decision& d) {
  using Kind = hook::Decision::Kind;
  if (d.kind != Kind::allow && d.kind != Kind::deny) return std::nullopt;
  json out{{"behavior", d.kind == Kind::allow ? "allow" : "deny"}};
  if (d.kind == Kind::deny && d.message && !d.message->empty()) out["message"] = *d.message;
  return out;
}

// Before a tool runs: a refusal whose reason the model reads ("Denied by preToolUse hook: R"),
// and no dialog is shown. An allow does not skip a question's or a plan's dialog, so it is never
// given for them.
std::optional<json> preToolUseForm(const hook::Decision& d) {
  if (d.kind != hook::Decision::Kind::deny) return std::nullopt;
  return json{{"permissionDecision", "deny"}, {"permissionDecisionReason", d.message.value_or("")}};
}

// The session's events file: the event's transcript, else the session's own in Copilot's folder.
std::optional<std::string> eventsFile(const hook::HookInput& input) {
  if (input.transcriptPath) return input.transcriptPath;
  return context::copilotSessionFile(context::copilotHome(), input.sessionId, "events.jsonl");
}

// Ctrl-C while a hook waits: Copilot does not end the hook but writes an "abort" line, and shows
// "Cancelling" until the hook ends. The prompt is then withdrawn and the hook ends at once. On a
// session's first turn the file may not be there yet: it is followed once it appears.
bridge::TranscriptWatch cancelWatch(const hook::HookInput& input, handlers::ToolCallOf) {
  bridge::TranscriptWatch watch;
  auto path = eventsFile(input);
  if (!path) return watch;
  auto size = platform::regularFileSize(*path);
  hook::log("Watching " + *path + " for a cancel in the terminal");
  watch.path = *path;
  watch.offset = size.value_or(0);
  watch.mayAppear = !size;
  watch.endsWait = [](std::string_view line) -> std::optional<std::string> {
    if (!context::isCopilotAbort(line)) return std::nullopt;
    return "Cancelled in Copilot CLI's terminal";
  };
  return watch;
}

// The event's timestamp (milliseconds), which its "hook.start" line in the events file repeats.
std::optional<long long> timestampOf(const hook::HookInput& input) {
  auto ts = input.event.find("timestamp");
  if (ts == input.event.end() || !ts->is_number_integer()) return std::nullopt;
  return ts->get<long long>();
}

// The turn's reply is in the events file, not in the event. A subagent's turn's end is not the
// user's: its words go to the agent that started it.
handlers::TurnEndContent turnEndOf(const hook::HookInput& input) {
  if (input.agentId) {
    hook::log("A subagent's turn's end (" + *input.agentId + "): its words go to its agent");
    return {};
  }
  auto path = eventsFile(input);
  if (!path) return {};
  auto ts = timestampOf(input);
  if (!ts) return {context::copilotTurnWords(*path).value_or("")};
  return {context::copilotReplyOfStop(*path, *ts, context::kCopilotStopLineWaitMs).value_or("")};
}

// The model's words in this turn before it asked (a request carries none): read once the
// request's own line is in the events file, never an earlier turn's.
std::optional<std::string> requestContextOf(const hook::HookInput& input) {
  if (input.toolInput && input.toolInput->description) return input.toolInput->description;
  auto path = eventsFile(input);
  auto ts = timestampOf(input);
  if (!path || !ts) return std::nullopt;
  return context::copilotRequestWords(*path, "permissionRequest", *ts,
                                      context::kCopilotRequestLineWaitMs);
}

std::string stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One question per field of its form ({"message", "requestedSchema":{"properties":{field:
// {"title","enum"}}}}): the message asks the first, each field's title names it.
hook::ElicitationQuestion fieldQuestion(const std::string& key, const json& field,
                                        const std::string& message) {
  std::string title = field.is_object() ? stringMember(field, "title") : std::string();
  if (title.empty()) title = key;
  hook::ElicitationQuestion q{message.empty() ? title : message, title, {}, std::nullopt};
  auto choices = field.is_object() ? field.find("enum") : field.end();
  if (field.is_object() && choices != field.end() && choices->is_array()) {
    for (const auto& choice : *choices) {
      if (choice.is_string()) q.options.push_back({choice.get<std::string>(), std::nullopt});
    }
  }
  return q;
}

std::optional<handlers::Questions> questionsOf(const hook::HookInput& input) {
  if (!input.rawToolInput || !input.rawToolInput->is_object()) return std::nullopt;
  const json& args = *input.rawToolInput;
  std::string message = stringMember(args, "message");
  handlers::Questions questions;
  auto schema = args.find("requestedSchema");
  const json* fields = nullptr;
  if (schema != args.end() && schema->is_object() && schema->contains("properties") &&
      (*schema)["properties"].is_object()) {
    fields = &(*schema)["properties"];
  }
  if (fields == nullptr || fields->empty()) {
    if (message.empty()) return std::nullopt;
    questions.list.push_back({message, std::nullopt, {}, std::nullopt});
    return questions;
  }
  for (const auto& [key, field] : fields->items()) {
    questions.list.push_back(fieldQuestion(key, field, questions.list.empty() ? message : ""));
  }
  return questions;
}

std::optional<std::string> planOf(const hook::HookInput& input) {
  if (!input.rawToolInput || !input.rawToolInput->is_object()) return std::nullopt;
  return stringMember(*input.rawToolInput, "summary");
}

// The terminal UI gives its hooks the loader's process id; a run of copilot -p does not.
hook::Attendance attendanceOf(const hook::HookInput& input) {
  hook::Attendance a = hook::attendedUnlessTold(input.askWhenUnattended);
  const char* loader = std::getenv("COPILOT_LOADER_PID");
  if (loader != nullptr && *loader != '\0') return a;
  a.unattended = true;
  a.why = "no terminal: a copilot -p run";
  return a;
}

std::optional<std::string> titleOf(const std::string& sessionId, const std::string&) {
  return context::copilotSessionTitle(context::copilotHome(), sessionId);
}

// Its questions and plans reach hooks before their tool runs: only a refusal answers them (its
// reason reaches the model), and its own dialog approves a plan. A prompt typed while any hook
// waits reaches no hook until the hook ends, so every prompt waits only so long.
constexpr DispatchRow kEvents[] = {
    {"agentStop", "", &handlers::kTurnEnd, AnswerRoute::continueWithWords, hook::blockForm},
    {"permissionRequest", "", &handlers::kPermission, AnswerRoute::permissionDecision,
     permissionForm},
    {"preToolUse", "AskUserQuestion", &handlers::kQuestion, AnswerRoute::refusalCarryingAnswer,
     preToolUseForm},
    {"preToolUse", "ExitPlanMode", &handlers::kPlan, AnswerRoute::refusalCarryingAnswer,
     preToolUseForm},
    {"preToolUse", "", nullptr},
    {"userPromptSubmitted", "", nullptr, AnswerRoute::nothing, nullptr, handlers::markTypedPrompt},
    {"sessionEnd", "", nullptr, AnswerRoute::nothing, nullptr, handlers::endSession},
};

constexpr RegisteredEvent kRegistered[] = {
    {"agentStop", "", Waits::forTurnEnd},
    {"permissionRequest", "", Waits::forPermission},
    {"preToolUse", "", Waits::forPermission},
    {"userPromptSubmitted", "", Waits::no},
    {"sessionEnd", "", Waits::no},
};
static_assert(registeredEventsAreHandled(kEvents, kRegistered));

std::string hooksFile(std::string_view) {
  return platform::joinPath(context::copilotHome(), "hooks/voxbell.json");
}

}  // namespace

// The row.
extern constexpr AgentModel kCopilotCli{
    .traits = {.name = "copilot-cli",
               .displayName = "Copilot CLI",
               // Nothing is shown while a hook waits: somebody at the keyboard is locked out.
               .permissionWait = 120,
               // A prompt typed meanwhile waits at most this long.
               .turnEndWait = 300,
               .sessionTitle = titleOf},
    .alsoNamed = "copilot",
    .inputKeys = {.session = "sessionId",
                  .transcript = "transcriptPath",
                  .event = "",
                  .notificationType = "notification_type",
                  .tool = "toolName",
                  .toolInput = "toolInput",
                  .toolInputElsewhere = "toolArgs",
                  .suggestions = "permissionSuggestions",
                  .permissionMode = "",
                  .lastAssistantMessage = "",
                  .toolUseId = "",
                  .agentId = "agentId",
                  .agentType = "agentType"},
    .toolNames = kToolNames,
    .events = kEvents,
    .unknownEvent = {"", "", nullptr, AnswerRoute::nothing, nullptr, skipUnhandledEvent},
    .readers = {.terminal = cancelWatch,
                .turnEnd = turnEndOf,
                .requestContext = requestContextOf,
                .questions = questionsOf,
                .plan = planOf,
                .planNote = "To carry out the plan, choose how in Copilot CLI's \"Plan Ready for "
                            "Review\" dialog in its terminal, once you answer here without "
                            "changes. What you say here goes back to Copilot CLI as changes to the "
                            "plan."},
    .attendance = attendanceOf,
    .registration = {.scopes = kUserScope,
                     .file = hooksFile,
                     .fileLabel = "hooks",
                     .events = kRegistered,
                     .defaultTimeout = 30,
                     // Run directly with exactly its arguments ("exec" and "args").
                     .form = CommandForm::execAlways,
                     .scriptedRuns = "copilot -p",
                     .afterInstall = "Copilot CLI reads its hooks when a session starts: they "
                                     "take effect in new sessions.",
                     .namesEvent = true,
                     // A file of the hook's own among the user's hooks files; each event lists its
                     // commands directly (arguments work only beside "exec").
                     .shape = {.grouped = false,
                               .programKey = "exec",
                               .timeoutKey = "timeoutSec",
                               .fileMembers = R"({"version":1})",
                               .ownsFile = true}},
};

}  // namespace voxbell::agents
