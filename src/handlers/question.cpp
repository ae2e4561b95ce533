/*
 * Asks the agent's multiple-choice questions by voice and hands the answers back in the form its
 * route takes. askQuestion collects the questions, sends them as JSON and passes whatever comes
 * back to answerQuestion, which either allows the call with the answers added to its input or
 * denies it with them as text. Both forms rest on answersMap, which pairs answers with questions
 * by position and accepts plain text as well as JSON. The serialising and parsing helpers are
 * shared with the plan prompt.
 */
#include "handlers/question.h"

#include <nlohmann/json.hpp>

#include "context/git.h"
#include "hook/json_text.h"
#include "hook/log.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using nlohmann::json;

std::optional<std::string> serializeElicitation(const ElicitationData& data) {
  // The ordered type keeps keys as inserted, so "questions" is written before "context".
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json questions = nlohmann::ordered_json::array();
  for (const auto& q : data.questions) questions.push_back(hook::encodeElicitationQuestion(q));
  out["questions"] = std::move(questions);
  if (data.context) out["context"] = *data.context;
  return hook::toJsonText(out);
}

std::optional<std::vector<std::vector<std::string>>> answerLists(std::string_view response) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so it
  // leaves by the same nullopt as any other wrong shape.
  json doc = json::parse(response, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto list = doc.find("answers");
  if (list == doc.end() || !list->is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  for (const auto& element : *list) {
    // One wrong element rejects the whole answer: {"answers":[["a"],[3]]} gives nullopt, not a
    // partial result. An empty inner list is valid and keeps its place, so later lists still line
    // up with their questions.
    if (!element.is_array()) return std::nullopt;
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
  // Pairs by position and stops at the shorter side: surplus lists are ignored, and a question
  // without a list gets no entry. The text is the key, so of two questions worded alike the later
  // answer replaces the earlier.
  for (size_t i = 0; i < questions.size() && i < lists->size(); ++i) {
    std::string joined;
    for (const auto& label : (*lists)[i]) joined += (joined.empty() ? "" : ", ") + label;
    answers[questions[i].question] = joined;
  }
  return answers;
}

std::optional<std::string> spokenAnswers(const std::vector<hook::ElicitationQuestion>& questions,
                                         const std::string& response) {
  std::map<std::string, std::string> answers = answersMap(questions, response);
  std::string message = "The user answered by voice:";
  bool answered = false;
  // Walks the questions rather than the map, which is sorted by text, so the lines keep the order
  // in which the questions were asked.
  for (const auto& q : questions) {
    auto it = answers.find(q.question);
    std::string_view answer =
        it == answers.end() ? std::string_view() : text::trimWhitespaceAndNewlines(it->second);
    answered = answered || !answer.empty();
    // With headers "Color" and "Size" and the response {"answers":[["Red","Blue"]]}, the lines are
    // "Color: Red, Blue" and "Size: (no answer)". One non-blank answer is enough for the message
    // to be sent.
    message += "\n" + q.header.value_or(q.question) + ": " +
               (answer.empty() ? std::string("(no answer)") : std::string(answer));
  }
  if (!answered) return std::nullopt;
  return message;
}

namespace {

std::optional<Questions> questionsOf(const hook::HookInput& input, const Asking& asking) {
  // A reader set on the row has the last word: if it finds nothing, the tool input is not tried
  // instead.
  if (asking.readers->questions != nullptr) return asking.readers->questions(input);
  auto list = input.toolInput ? hook::elicitationQuestions(*input.toolInput) : std::nullopt;
  if (!list) return std::nullopt;
  return Questions{std::move(*list)};
}

// The answers in the tool's own input: the agent replaces the whole input with what it is
// given, so the questions it was called with travel back beside them.
json inputWithAnswers(const hook::HookInput& input, const Questions& questions,
                      const std::string& answer) {
  // Works on a copy, so input stays as it came. Input that is missing or not an object is replaced
  // by an empty object, and an "answers" key already there is overwritten.
  json updated =
      input.rawToolInput && input.rawToolInput->is_object() ? *input.rawToolInput : json::object();
  updated["answers"] = json(answersMap(questions.list, answer));
  return updated;
}

void answerQuestion(const hook::HookInput& input, const Asking& asking, const Questions& questions,
                    const std::optional<std::string>& answer) {
  if (asking.route == AnswerRoute::permissionDecision) {
    if (!answer || answer->empty()) {
      asking.answer({hook::Decision::Kind::handBack});
    } else {
      asking.answer(
          {hook::Decision::Kind::allow, std::nullopt, inputWithAnswers(input, questions, *answer)});
    }
    return;
  }
  // Blank answers are caught by spokenAnswers as well, so text of nothing but spaces is treated
  // like no answer.
  auto said = answer ? spokenAnswers(questions.list, *answer) : std::nullopt;
  if (!said) {
    log("Question: no answer, leaving it to " + std::string(input.agent.displayName) + "'s dialog");
    return;
  }
  asking.answer({hook::Decision::Kind::deny, *said});
}

void askQuestion(const hook::HookInput& input, const Asking& asking) {
  auto questions = questionsOf(input, asking);
  // Also guards the list[0] used for the summary further down.
  if (!questions || questions->list.empty()) {
    log("Question without questions, leaving it to " + std::string(input.agent.displayName) +
        "'s dialog");
    return;
  }
  bridge::TranscriptWatch terminal = asking.terminal(input, ToolCallOf::event);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  auto message = serializeElicitation({questions->list, questions->context});
  if (!message) return;
  log(input.hookEventName.value_or("") + " " + input.toolName + ": " +
      std::to_string(questions->list.size()) + " question(s)");
  auto answer = askUser(input, project, std::move(terminal),
                        {.status = bridge::AppStatus::question,
                         .summary = questions->list[0].question,
                         .message = *message,
                         .timeLimit = asking.timeLimit});
  // Called even without an answer, because the permission route has to state explicitly that it
  // hands the call back.
  answerQuestion(input, asking, *questions, answer);
}

}  // namespace

void approveAnsweredQuestion(const hook::HookInput& input, const Asking& asking) {
  // An answers field that is present but empty counts as unanswered, so the call is not approved
  // on it.
  if (input.toolInput && input.toolInput->answers && !input.toolInput->answers->empty()) {
    log(input.toolName + ": auto-approving (answers already provided by PreToolUse hook)");
    // The agent ignores a plain allow for this tool; with its input echoed back it takes it.
    asking.answer({hook::Decision::Kind::allow, std::nullopt, input.rawToolInput});
    return;
  }
  log("Letting " + input.toolName + " pass through to TUI (no answers)");
}

const PromptKind kQuestion{"question", askQuestion};

}  // namespace voxbell::handlers
