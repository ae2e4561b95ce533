/*
 * Puts permission requests, questions and plans to the user and carries spoken words back as the
 * message of a deny decision. The question and plan handlers take the same path: pull the text out
 * of the event, build a prompt, block in askUser, then let a text builder turn the answer into a
 * message. The builders return nullopt when there is nothing worth sending, and the handlers then
 * return without printing a decision.
 */
#include "handlers/qwen_permission.h"

#include "context/git.h"
#include "handlers/ask.h"
#include "handlers/codex_stop.h"
#include "handlers/permission_request.h"
#include "handlers/question_relay.h"
#include "hook/log.h"
#include "hook/output.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

std::optional<std::string> qwenQuestionAnswer(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response) {
  std::map<std::string, std::string> answers = answersMap(questions, response);
  std::string message = "The user answered by voice:";
  bool answered = false;
  for (const auto& q : questions) {
    // Answers are looked up by question text, so two questions with the same text get the same
    // answer.
    auto it = answers.find(q.question);
    std::string_view answer =
        it == answers.end() ? std::string_view() : text::trimWhitespaceAndNewlines(it->second);
    // An answer of blanks only trims to empty and counts as none.
    answered = answered || !answer.empty();
    // With header "Color" and answer " red " this adds the line "Color: red"; without a header the
    // question's own text leads the line.
    message += "\n" + q.header.value_or(q.question) + ": " +
               (answer.empty() ? std::string("(no answer)") : std::string(answer));
  }
  // One answered question is enough to send them all, the rest marked "(no answer)".
  if (!answered) return std::nullopt;
  return message;
}

std::optional<std::string> qwenPlanChanges(const std::string& response) {
  // The same reading as Codex's: a bare choice cannot be carried out by words.
  auto changes = codexPlanAnswer(response);
  if (!changes) return std::nullopt;
  return "The user asked by voice for changes to the plan: " + *changes;
}

namespace {

std::optional<std::string> callDescription(const hook::HookInput& input) {
  if (!input.toolInput) return std::nullopt;
  return input.toolInput->description;
}

hook::PermissionResponse denyWith(std::string message) {
  return {hook::PermissionDecision::deny, std::move(message)};
}

}  // namespace

void handleQwenPermissionRequest(const hook::HookInput& input) {
  askPermissionHoldingTerminal(input, callDescription);
}

void handleQwenQuestion(const hook::HookInput& input) {
  // The tool input is also absent when one of its known members had the wrong type, since
  // decodeToolInput then rejects it whole.
  auto questions = input.toolInput ? hook::elicitationQuestions(*input.toolInput) : std::nullopt;
  if (!questions || questions->empty()) {
    log("Question without questions, leaving it to Qwen Code's dialog");
    return;
  }
  auto message = serializeElicitation({*questions, std::nullopt});
  if (!message) return;
  log("Question: " + std::to_string(questions->size()) + " question(s)");
  // Taking the first question relies on the empty check above.
  bridge::Prompt prompt{
      .status = "question", .summary = (*questions)[0].question, .message = *message};
  // A wait of 0 leaves the prompt's own default limit in place.
  if (int wait = permissionWaitOf(input); wait > 0) prompt.timeLimit = wait;
  // The empty watch means that no transcript line ends this wait.
  auto answer = askUser(input, context::getProjectInfo(input.cwd), {}, std::move(prompt));
  auto said = answer ? qwenQuestionAnswer(*questions, *answer) : std::nullopt;
  if (!said) {
    log("Question: no answer, leaving it to Qwen Code's dialog");
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, denyWith(*said));
}

void handleQwenPlan(const hook::HookInput& input) {
  std::string plan;
  // Read from the raw input because ToolInputData has no member for a plan. Input nested too
  // deeply to be kept raw therefore ends as an empty plan.
  if (input.rawToolInput) {
    if (auto it = input.rawToolInput->find("plan");
        it != input.rawToolInput->end() && it->is_string()) {
      plan = std::string(text::trimWhitespaceAndNewlines(it->get_ref<const std::string&>()));
    }
  }
  if (plan.empty()) {
    log("Plan: none in the request, leaving it to Qwen Code's dialog");
    return;
  }
  log("Plan proposed (" + std::to_string(text::characterCount(plan)) + " chars)");
  bridge::Prompt prompt{.status = "completed",
                        .summary = "Plan proposed: approve it in Qwen Code's terminal",
                        .message = plan + "\n\n" + kQwenPlanNote};
  if (int wait = permissionWaitOf(input); wait > 0) prompt.timeLimit = wait;
  auto answer = askUser(input, context::getProjectInfo(input.cwd), {}, std::move(prompt));
  // No answer and a bare choice both come out as nullopt, so both leave the decision to the
  // dialog.
  auto changes = answer ? qwenPlanChanges(*answer) : std::nullopt;
  if (!changes) {
    log("Plan: no changes; Qwen Code asks whether to proceed");
    return;
  }
  hook::emitPermissionDecision(input.agent.decisions, denyWith(*changes));
}

}  // namespace voxbell::handlers
