// The agent's multiple-choice questions, asked by voice.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"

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

// PreToolUse for AskUserQuestion: asks the questions and allows the tool with the answers, or
// hands the question back ("ask") when no answer comes. Other tools: nothing. Returns when done.
void handlePreAskUserQuestionToolUseEvent(const hook::HookInput& input);

// PermissionRequest for AskUserQuestion: approves when the answers are already there, else stays
// silent. Returns when done.
void handleAskUserQuestionPermission(const hook::HookInput& input);

}  // namespace voxbell::handlers
