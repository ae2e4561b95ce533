#include "handlers/ask.h"

#include <memory>

#include "context/terminal_lines.h"
#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace voxbell::handlers {

namespace {

// An agent id names a file: letters, digits, "-" and "_" only.
bool isPlainId(const std::string& id) {
  return !id.empty() && id.find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                            "0123456789-_") == std::string::npos;
}

// What the watch of a request remembers between lines: the tool call, once found.
struct CallWatch {
  std::optional<std::string> id;
  bool lookForCall = false;
  std::string tool;
  std::shared_ptr<const nlohmann::json> input;
  bool turnEnd = false;
};

// The id of the request's tool call among the lines appended after `offset`, waiting up to
// kLateToolCallMs for it.
std::optional<std::string> lateToolCall(const std::string& path, uint64_t offset,
                                        const CallWatch& call) {
  hook::flushLog();
  platform::FileTail tail = platform::followFile(path, offset);
  std::optional<std::string> id;
  long long deadline = platform::monotonicNs() + kLateToolCallMs * 1000000LL;
  for (;;) {
    platform::readAppendedLines(tail, [&](std::string_view line) {
      id = context::toolCallIdOfLine(line, call.tool, *call.input);
      return id.has_value();
    });
    if (id || tail.broken || platform::caughtTerminationSignal() != 0 ||
        platform::monotonicNs() >= deadline) {
      return id;
    }
    platform::sleepUnlessSignalled(20 * 1000000LL);
  }
}

}  // namespace

std::optional<std::string> eventTranscript(const hook::HookInput& input) {
  if (!input.transcriptPath) return std::nullopt;
  const std::string& main = *input.transcriptPath;
  if (input.agentId && isPlainId(*input.agentId) && main.size() > 6 &&
      main.compare(main.size() - 6, 6, ".jsonl") == 0) {
    std::string own =
        main.substr(0, main.size() - 6) + "/subagents/agent-" + *input.agentId + ".jsonl";
    if (platform::regularFileSize(own)) return own;
  }
  return main;
}

bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call) {
  bridge::TranscriptWatch watch;
  auto path = eventTranscript(input);
  if (!path) return watch;
  platform::FileProblem problem = platform::FileProblem::none;
  platform::File file = platform::File::openForReading(*path, &problem);
  if (problem == platform::FileProblem::notRegular) {
    hook::logOnce("Not a regular file, taken as not there: " + *path);
  }
  if (!file.isOpen()) return watch;
  uint64_t size = file.size();
  auto state = std::make_shared<CallWatch>();
  state->turnEnd = call == ToolCallOf::none;
  if (call == ToolCallOf::event) {
    state->id = input.toolUseId;
  } else if (call == ToolCallOf::transcript && input.rawToolInput) {
    state->lookForCall = true;
    state->tool = input.toolName;
    state->input = std::make_shared<const nlohmann::json>(*input.rawToolInput);
    state->id = context::toolUseIdBefore(*path, size, input.toolName, *input.rawToolInput);
    if (!state->id) state->id = lateToolCall(*path, size, *state);
    hook::log(state->id ? "Watching " + *path + " for the result of tool_use_id=" + *state->id
                        : "No tool call for this request in " + *path + " (waited " +
                              std::to_string(kLateToolCallMs) + " ms); watching for it");
  }
  watch.path = *path;
  watch.offset = size;
  watch.endsWait = [state](std::string_view line) -> std::optional<std::string> {
    if (auto queued = context::queuedPromptOfLine(line)) {
      // A finished background task is not the user: only a waiting turn end must let Claude
      // Code pass its notification on.
      if (!context::isTaskNotification(*queued)) return "Prompt queued in the terminal";
      if (state->turnEnd) return "Background task finished";
      return std::nullopt;
    }
    if (!state->id && state->lookForCall) {
      state->id = context::toolCallIdOfLine(line, state->tool, *state->input);
      if (state->id) hook::log("Found the tool call in the transcript: tool_use_id=" + *state->id);
    }
    if (state->id && context::isToolResultLine(line, *state->id)) {
      return "Answered in the terminal (tool_use_id=" + *state->id + ")";
    }
    return std::nullopt;
  };
  return watch;
}

std::optional<std::string> askUser(const hook::HookInput& input,
                                   const context::ProjectInfo& project,
                                   bridge::TranscriptWatch terminal, bridge::Prompt prompt) {
  if (input.agentId) {
    prompt.summary = input.agentType.value_or("A") + " subagent asks: " + prompt.summary;
  }
  prompt.agent = std::string(hook::agentName(input.agent));
  prompt.sessionId = input.sessionId;
  prompt.cwd = input.cwd;
  prompt.project = project.projectName;
  prompt.branch = project.gitBranch;
  // Read now only when the entry point did not (an event it did not expect to ask).
  prompt.seen = input.seen ? *input.seen : hook::sessionMarks(input.sessionId);
  prompt.transcript = std::move(terminal);
  return bridge::sendToVoxbellAndWait(prompt);
}

}  // namespace voxbell::handlers
