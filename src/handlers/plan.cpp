/*
 * Puts a plan the agent proposes to the user by voice and turns the reply into a decision or into
 * words for the agent. askPlan picks the path by route: a permission decision sends the plan as
 * the context of one question and parses a JSON answer, while the other routes read it out as
 * plain text and look only for spoken changes. Nothing is kept between calls. A path that ends
 * without a usable answer logs and returns without calling asking.answer.
 */
#include "handlers/plan.h"

#include <algorithm>
#include <iterator>

#include "handlers/question.h"
#include "handlers/turn_end.h"
#include "hook/log.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using hook::PermissionDecision;

hook::ElicitationQuestion planQuestion() {
  return {"Approve this implementation plan?",
          "Plan",
          {{"Approve", "Start implementing the plan"}, {"Reject", "Go back and revise the plan"}},
          false};
}

hook::PermissionResponse resolveExitPlanModeResponse(const std::string& response) {
  hook::PermissionResponse deny{PermissionDecision::deny, std::nullopt};
  auto lists = answerLists(text::trimWhitespaceAndNewlines(response));
  // The tests run left to right, so front() is reached only on a non-empty list; {"answers":[]}
  // and {"answers":[[]]} both stop here as a denial without a message.
  if (!lists || lists->empty() || lists->front().empty()) return deny;
  const std::string& first = lists->front().front();
  std::string word = text::toLower(first);
  if (word == hook::rawValue(PermissionDecision::allow)) {
    return {PermissionDecision::allow, std::nullopt};
  }
  if (word == hook::rawValue(PermissionDecision::deny)) return deny;
  // The message is the answer as given, not the lower-cased word: "Use Redis" denies with "Use
  // Redis".
  return {PermissionDecision::deny, first};
}

std::string planMessage(const PlanShown& shown, std::string_view note) {
  std::string message;
  for (std::string_view part :
       {std::string_view(shown.reply), std::string_view(shown.plan), note}) {
    part = text::trimWhitespaceAndNewlines(part);
    if (part.empty()) continue;
    // The separator goes in front of a part only once something is written, so an empty reply
    // leaves no blank lines before the plan.
    if (!message.empty()) message += "\n\n";
    message += part;
  }
  return message;
}

std::optional<std::string> planChanges(const std::string& response) {
  static constexpr std::string_view kChoices[] = {"approve", "allow", "yes",
                                                  "reject",  "deny",  "no"};
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  // Only the copy used for matching loses its closing marks: "Yes!" becomes "yes" and counts as a
  // bare choice, and "..." becomes empty. "No, use SQLite." matches no choice as a whole, so it
  // comes back with its case and full stop.
  std::string word = text::toLower(trimmed);
  while (!word.empty() && (word.back() == '.' || word.back() == '!')) word.pop_back();
  if (word.empty() ||
      std::find(std::begin(kChoices), std::end(kChoices), word) != std::end(kChoices)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

void askPlanReadOut(const hook::HookInput& input, const Asking& asking,
                    const context::ProjectInfo& project, const PlanShown& shown) {
  std::string agent(input.agent.displayName);
  log("Plan proposed (" + std::to_string(text::characterCount(shown.plan)) + " chars)");
  bridge::Prompt prompt{.status = bridge::AppStatus::completed,
                        .summary = "Plan proposed: approve it in " + agent + "'s terminal",
                        .message = planMessage(shown, asking.readers->planNote),
                        .timeLimit = asking.timeLimit};
  if (shown.atTurnEnd) {
    prompt.fileKey = turnEndFileKey();
    prompt.replaces = kTurnEndFiles;
    prompt.turnEnd = true;
  }
  auto answer = askUser(input, project, {}, std::move(prompt));
  // No answer and a bare choice both end as nullopt here, so neither of them reaches the agent as
  // changes.
  auto changes = answer ? planChanges(*answer) : std::nullopt;
  if (!changes) {
    log("Plan: no changes; " + agent + " asks whether to carry it out");
  } else if (asking.route == AnswerRoute::continueWithWords) {
    continueTurn(asking, *changes);
  } else {
    asking.answer({hook::Decision::Kind::deny,
                   "The user asked by voice for changes to the plan: " + *changes});
  }
}

namespace {

// The plan put as one question; the answer is the request's decision (an approval runs the tool
// with its input echoed back: the agent ignores a plain allow for it).
void askPlanApproval(const hook::HookInput& input, const Asking& asking) {
  const std::string& tool = input.toolName;
  log(tool + ": looking for plan content");
  bridge::TranscriptWatch terminal = asking.terminal(input, ToolCallOf::transcript);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  auto plan = asking.plan(input);
  if (!plan) {
    log(tool + ": no plan file found");
  } else {
    log(tool + ": found plan (" + std::to_string(text::characterCount(*plan)) + " chars)");
  }
  // A missing plan does not stop the question: it is still asked, and the JSON just has no
  // "context" key.
  auto message = serializeElicitation({{planQuestion()}, plan});
  if (!message) {
    log(tool + ": failed to encode elicitation JSON");
    return;
  }
  auto answer = askUser(input, project, std::move(terminal),
                        {.status = bridge::AppStatus::question,
                         .summary = "Review implementation plan",
                         .message = *message,
                         .timeLimit = asking.timeLimit});
  // This must come before the parsing: resolveExitPlanModeResponse reads an empty text as a
  // denial, so silence would otherwise reject the plan.
  if (!answer || answer->empty()) {
    log(tool + ": no response, yielding to TUI");
    return;
  }
  hook::PermissionResponse decision = resolveExitPlanModeResponse(*answer);
  bool allowed = decision.behavior == PermissionDecision::allow;
  asking.answer(hook::decisionOf(decision, allowed ? input.rawToolInput : std::nullopt));
}

void askPlan(const hook::HookInput& input, const Asking& asking) {
  if (asking.route == AnswerRoute::permissionDecision) return askPlanApproval(input, asking);
  auto plan = asking.plan(input);
  // A plan of nothing but whitespace counts as none. The view points into plan, which has to stay
  // alive until the text is copied for PlanShown below.
  std::string_view trimmed = plan ? text::trimWhitespaceAndNewlines(*plan) : std::string_view();
  if (trimmed.empty()) {
    log("Plan: none in the request, leaving it to " + std::string(input.agent.displayName) +
        "'s dialog");
    return;
  }
  askPlanReadOut(input, asking, context::getProjectInfo(input.cwd),
                 {"", std::string(trimmed), false});
}

}  // namespace

const PromptKind kPlan{"plan", askPlan};

}  // namespace voxbell::handlers
