// The agent's multiple-choice questions, asked by voice. Where the agent takes the answers in the
// tool's input, the call runs with them; elsewhere they go back as a refusal whose message the
// model takes as the user's answer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "handlers/kind.h"

namespace voxbell::handlers {

// The message body of question and plan prompts.
struct ElicitationData {
  std::vector<hook::ElicitationQuestion> questions;
  std::optional<std::string> context;
};

// {"questions":[...],"context":...} with "context" only when present; nullopt when it cannot be
// written.
[[nodiscard]] std::optional<std::string> serializeElicitation(const ElicitationData& data);

// The lists of an answer object, {"answers":[["a","b"],...]}: one list of strings per question;
// nullopt when `response` is not such an object.
[[nodiscard]] std::optional<std::vector<std::vector<std::string>>> answerLists(
    std::string_view response);

// Each question's text mapped to its answer: from {"answers":[["a","b"],...]} (strings joined
// with ", "), else the whole response, without its leading and trailing line breaks, for the
// first question.
[[nodiscard]] std::map<std::string, std::string> answersMap(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response);

// The message that gives the model the user's spoken answers: "The user answered by voice:",
// then a line per question, "<header, else the question>: <the chosen labels, joined with ", ">"
// (answersMap). nullopt when the response answers no question.
[[nodiscard]] std::optional<std::string> spokenAnswers(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response);

// The questions of the event (the row's reader, else the tool input's own) put to the user for
// the row's wait. A permission decision allows the call with the answers in its input
// ({"answers":{question: answer}} beside the input it came with), or hands it back to the agent
// when no answer comes; a refusal carries spokenAnswers, and nothing is printed without one.
extern const PromptKind kQuestion;

// A permission request for a question whose answers its input already holds (put there by the
// question's own prompt): allowed with that input echoed back, which the agent needs to take it.
// Without answers nothing is printed: the agent asks in its own dialog.
void approveAnsweredQuestion(const hook::HookInput& input, const Asking& asking);

}  // namespace voxbell::handlers
