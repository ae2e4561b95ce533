/*
 * Carries the agent's questions to the user and the answers back, across two hook events. The
 * first event serializes the questions, asks them and emits an allow that holds the answers beside
 * the tool's raw input. The second asks nothing: it approves a call whose input already has
 * answers and otherwise leaves the question to the terminal. Questions and answers are paired by
 * position alone, so their order must stay the same from the message to the map.
 */
#include "handlers/question_relay.h"

#include "context/git.h"
#include "context/plan.h"
#include "handlers/ask.h"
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

std::optional<std::vector<std::vector<std::string>>> answerLists(std::string_view response) {
  // The last argument turns exceptions off: text that is not JSON, such as a plainly spoken reply,
  // gives a discarded value, which fails the object test below.
  json doc = json::parse(response, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto list = doc.find("answers");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  for (const auto& element : *list) {
    // One malformed element rejects the whole response, not just itself: {"answers":[["a"],[1]]}
    // gives nullopt, and answersMap then takes the entire text as the answer to the first
    // question.
    if (!element.is_array()) return std::nullopt;
    // The reference is good only until the next emplace_back, which may move the lists, so it is
    // not used beyond this round of the loop.
    std::vector<std::string>& chosen = lists.emplace_back();
    for (const auto& s : element) {
      if (!s.is_string()) return std::nullopt;
      chosen.push_back(s.get<std::string>());
    }
  }
  return lists;
}

std::map<std::string, std::string> answersMap(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response) {
  std::map<std::string, std::string> answers;
  auto lists = answerLists(response);
  if (!lists) {
    if (!questions.empty()) {
      answers[questions[0].question] = std::string(text::trimNewlines(response));
    }
    return answers;
  }
  // Stops at the shorter side: three questions with two lists leave the third question out of the
  // map, and surplus lists are ignored.
  for (size_t i = 0; i < questions.size() && i < lists->size(); ++i) {
    std::string joined;
    // ["Red","Blue"] becomes "Red, Blue". An empty list still gives its question an entry, with an
    // empty string. Since the question text is the key, two questions with the same wording share
    // one entry and the later answer stays.
    for (const auto& label : (*lists)[i]) joined += (joined.empty() ? "" : ", ") + label;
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
  // Only plan mode adds a plan, and only a fresh one, so an older plan is not read out as
  // background to an unrelated question.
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
  auto answer =
      askUser(input, project, std::move(terminal),
              {.status = "question", .summary = (*questions)[0].question, .message = *message});
  // Unlike the permission handlers, which stay silent, this one emits an explicit "ask" when no
  // answer comes.
  if (!answer || answer->empty()) {
    hook::emitPreToolUseDecision(hook::PreToolUseDecision::ask, std::nullopt);
    return;
  }
  // The tool's own input travels back with the answers: Claude Code replaces the input with it.
  hook::emitPreToolUseDecision(hook::PreToolUseDecision::allow, answersMap(*questions, *answer),
                               input.rawToolInput);
}

void handleAskUserQuestionPermission(const hook::HookInput& input) {
  // An empty set of answers counts as none, so the call is approved only when there is something
  // for the tool to use.
  if (input.toolInput && input.toolInput->answers && !input.toolInput->answers->empty()) {
    log("AskUserQuestion: auto-approving (answers already provided by PreToolUse hook)");
    // Claude Code ignores a plain allow for this tool; with its input echoed back it takes it.
    hook::emitPermissionAllow(input.agent.decisions, input.rawToolInput);
    return;
  }
  log("Letting AskUserQuestion pass through to TUI (no answers)");
}

}  // namespace voxbell::handlers
