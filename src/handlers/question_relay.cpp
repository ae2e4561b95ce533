#include "handlers/question_relay.h"

#include "bridge/exchange.h"
#include "context/git.h"
#include "context/plan.h"
#include "handlers/terminal_watch.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "hook/output.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using nlohmann::json;

std::optional<std::string> serializeElicitation(const ElicitationData& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json questions = nlohmann::ordered_json::array();
  for (const auto& q : data.questions) questions.push_back(hook::encodeElicitationQuestion(q));
  out["questions"] = std::move(questions);
  if (data.context) out["context"] = *data.context;
  return hook::toJsonText(out);
}

std::map<std::string, std::string> answersMap(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response) {
  std::map<std::string, std::string> answers;
  json doc = json::parse(response, nullptr, false);
  const json* list = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("answers");
    if (it != doc.end() && it->is_array()) list = &*it;
  }
  bool structured = list != nullptr;
  if (structured) {
    for (const auto& element : *list) {
      if (!element.is_array()) structured = false;
      for (const auto& s : element.is_array() ? element : json::array()) {
        if (!s.is_string()) structured = false;
      }
    }
  }
  if (!structured) {
    if (!questions.empty())
      answers[questions[0].question] = std::string(text::trimNewlines(response));
    return answers;
  }
  for (size_t i = 0; i < questions.size() && i < list->size(); ++i) {
    std::string joined;
    const json& selected = (*list)[i];
    for (size_t k = 0; k < selected.size(); ++k) {
      if (k > 0) joined += ", ";
      joined += selected[k].get_ref<const std::string&>();
    }
    answers[questions[i].question] = joined;
  }
  return answers;
}

void handlePreAskUserQuestionToolUseEvent(const hook::HookInput& input) {
  if (input.toolName != "AskUserQuestion" || !input.toolInput) return;
  auto questions = hook::elicitationQuestions(*input.toolInput);
  if (!questions || questions->empty()) return;
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::event);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  ElicitationData data{*questions, std::nullopt};
  if (input.permissionMode == "plan") {
    if (auto plan = context::findMostRecentPlanContent(input.transcriptPath,
                                                       context::PlanAge::mustBeFresh)) {
      log("PreToolUse AskUserQuestion: found plan context (" +
          std::to_string(text::characterCount(*plan)) + " chars)");
      data.context = std::move(plan);
    }
  }
  auto message = serializeElicitation(data);
  if (!message) return;
  log("PreToolUse AskUserQuestion: " + std::to_string(questions->size()) + " question(s)");
  auto answer = bridge::sendToVoxbellAndWait({.status = "question",
                                              .sessionId = input.sessionId,
                                              .summary = (*questions)[0].question,
                                              .fullMessage = *message,
                                              .cwd = input.cwd,
                                              .projectName = project.projectName,
                                              .gitBranch = project.gitBranch,
                                              .startedNs = input.startedNs,
                                              .transcript = std::move(terminal)});
  if (!answer || answer->empty()) {
    hook::emitPreToolUseDecision(hook::PreToolUseDecision::ask, std::nullopt);
    return;
  }
  // The tool's own input travels back with the answers: Claude Code replaces the input with it.
  hook::emitPreToolUseDecision(hook::PreToolUseDecision::allow, answersMap(*questions, *answer),
                               input.rawToolInput);
}

void handleAskUserQuestionPermission(const hook::HookInput& input) {
  if (input.toolInput && input.toolInput->answers && !input.toolInput->answers->empty()) {
    log("AskUserQuestion: auto-approving (answers already provided by PreToolUse hook)");
    // Claude Code ignores a plain allow for this tool; with its input echoed back it takes it.
    hook::emitPermissionAllow(input.rawToolInput);
    return;
  }
  log("Letting AskUserQuestion pass through to TUI (no answers)");
}

}  // namespace voxbell::handlers
