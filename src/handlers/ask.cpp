#include "handlers/ask.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "context/terminal_lines.h"
#include "hook/log.h"
#include "platform/files.h"
#include "text/text.h"

namespace voxbell::handlers {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What the watch of a prompt remembers between lines: the request's tool calls, once found.
struct CallWatch {
  std::vector<std::string> ids;
  std::optional<context::RequestedCall> lookFor;  // the call to look for in appended lines
  bool turnEnd = false;

  std::optional<std::string> endsWait(std::string_view line) {
    if (auto queued = context::queuedPromptOfLine(line)) {
      // A finished background task is not the user: only a waiting turn end must let Claude
      // Code pass its notification on.
      if (!context::isTaskNotification(*queued)) return "Prompt queued in the terminal";
      if (turnEnd) return "Background task finished";
      return std::nullopt;
    }
    // Also once calls were found at the start: an undecided call of the same command before it
    // (an earlier attempt) must not hide the request's own call, written only now.
    if (lookFor) {
      std::string found;
      for (auto& id : context::toolCallIdsOfLine(line, lookFor->tool, lookFor->input)) {
        if (contains(ids, id)) continue;
        found += (found.empty() ? "" : ",") + id;
        ids.push_back(std::move(id));
      }
      if (!found.empty()) hook::log("Found the tool call in the transcript: tool_use_id=" + found);
    }
    for (const auto& id : context::decidedCallIdsOfLine(line)) {
      if (contains(ids, id)) return "Answered in the terminal (tool_use_id=" + id + ")";
    }
    return std::nullopt;
  }

  [[nodiscard]] std::string idList() const {
    std::string out = "tool_use_id=";
    for (size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? "," : "") + ids[i];
    return out;
  }
};

// Why a turn's end must not wait: prompts queued before it ended, which Claude Code holds back
// for as long as its hooks run.
std::optional<std::string> queuedBefore(const std::vector<std::string>& queued) {
  if (queued.empty()) return std::nullopt;
  bool typed = std::any_of(queued.begin(), queued.end(),
                           [](const std::string& q) { return !context::isTaskNotification(q); });
  return typed ? "Prompt queued in the terminal before the turn ended"
               : "Background task finished before the turn ended";
}

}  // namespace

bridge::PromptLogWatch watchPromptLog(const hook::HookInput& input,
                                      const hook::SessionMarks& seen) {
  const hook::PromptLog& log = input.agent.promptLog;
  if (log.path == nullptr || input.sessionId.empty()) return {};
  std::string path = log.path();
  hook::log("Watching " + path + " for a prompt of the session typed in the terminal");
  return {path, seen.promptLogSize,
          [sid = input.sessionId, key = std::string(log.sessionKey)](std::string_view line) {
            // Most lines are other sessions': only a line naming the session is parsed.
            if (text::findSubstring(line, sid) == std::string_view::npos) return false;
            auto entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_object()) return false;
            auto id = entry.find(key);
            return id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == sid;
          }};
}

std::optional<std::string> eventTranscript(const hook::HookInput& input) {
  if (!input.transcriptPath) return std::nullopt;
  const std::string& main = *input.transcriptPath;
  if (input.agentId && text::isPlainId(*input.agentId) && main.size() > 6 &&
      main.compare(main.size() - 6, 6, ".jsonl") == 0) {
    return main.substr(0, main.size() - 6) + "/subagents/agent-" + *input.agentId + ".jsonl";
  }
  return main;
}

bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call) {
  bridge::TranscriptWatch watch;
  auto path = eventTranscript(input);
  if (!path) return watch;
  auto state = std::make_shared<CallWatch>();
  state->turnEnd = call == ToolCallOf::none;
  std::optional<context::RequestedCall> requested;
  if (call == ToolCallOf::transcript && input.rawToolInput) {
    requested = context::RequestedCall{input.toolName, *input.rawToolInput};
  }
  platform::FileProblem problem = platform::FileProblem::none;
  platform::File file = platform::File::openForReading(*path, &problem);
  if (problem == platform::FileProblem::notRegular) {
    hook::logOnce("Not a regular file, taken as not there: " + *path);
  }
  if (file.isOpen()) {
    watch.offset = file.size();
    context::TurnTail tail = context::readTurnTail(*path, watch.offset, requested);
    if (state->turnEnd) watch.settledAtStart = queuedBefore(tail.queued);
    state->ids = std::move(tail.openCalls);
  } else if (problem != platform::FileProblem::missing || !input.agentId) {
    return watch;
  } else {
    watch.mayAppear = true;  // a subagent's transcript, not written yet
  }
  if (call == ToolCallOf::event && input.toolUseId) state->ids = {*input.toolUseId};
  state->lookFor = std::move(requested);
  if (call != ToolCallOf::none) {
    hook::log(!state->ids.empty()
                  ? "Watching " + *path + " for the result of " + state->idList()
                  : "No tool call for this request in " + *path + " yet; watching for it");
  }
  watch.path = *path;
  watch.endsWait = [state](std::string_view line) { return state->endsWait(line); };
  return watch;
}

std::optional<std::string> askUser(const hook::HookInput& input,
                                   const context::ProjectInfo& project,
                                   bridge::TranscriptWatch terminal, bridge::Prompt prompt) {
  if (input.agentId) {
    prompt.summary = input.agentType.value_or("A") + " subagent asks: " + prompt.summary;
  }
  prompt.agent = std::string(input.agent.name);
  prompt.sessionTitle = input.agent.sessionTitle;
  prompt.sessionId = input.sessionId;
  prompt.cwd = input.cwd;
  prompt.project = project.projectName;
  prompt.branch = project.gitBranch;
  // Read now only when the entry point did not (an event it did not expect to ask).
  prompt.seen = input.seen ? *input.seen : hook::sessionMarks(input.sessionId, input.agent);
  prompt.transcript = std::move(terminal);
  prompt.promptLog = watchPromptLog(input, prompt.seen);
  return bridge::sendToVoxbellAndWait(prompt);
}

}  // namespace voxbell::handlers
