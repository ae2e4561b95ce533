/*
 * Puts a finished plan to the user as a single question and turns the reply into a permission
 * decision. The plan's text travels as the context of the same elicitation message that ordinary
 * questions use, and the reply is read back with the same answerLists. A missing plan does not
 * stop the question, but a message that cannot be encoded or a missing answer ends the handler
 * with nothing printed.
 */
#include "handlers/plan_review.h"

#include <nlohmann/json.hpp>

#include "context/git.h"
#include "context/plan.h"
#include "handlers/ask.h"
#include "handlers/question_relay.h"
#include "hook/log.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using hook::PermissionDecision;
using nlohmann::json;

hook::ElicitationQuestion planQuestion() {
  return {"Approve this implementation plan?",
          "Plan",
          {{"Approve", "Start implementing the plan"}, {"Reject", "Go back and revise the plan"}},
          false};
}

hook::PermissionResponse resolveExitPlanModeResponse(const std::string& response) {
  hook::PermissionResponse deny{PermissionDecision::deny, std::nullopt};
  auto lists = answerLists(text::trimWhitespaceAndNewlines(response));
  // Both levels are checked before front() is called, since front() on an empty vector is
  // undefined. Only the first string of the first list counts: [["allow","later"],["deny"]]
  // allows.
  if (!lists || lists->empty() || lists->front().empty()) return deny;
  const std::string& first = lists->front().front();
  // The lower-cased copy serves the comparison alone; "Split Step Two" goes back as the message
  // with its capitals intact.
  std::string word = text::toLower(first);
  if (word == hook::rawValue(PermissionDecision::allow)) {
    return {PermissionDecision::allow, std::nullopt};
  }
  if (word == hook::rawValue(PermissionDecision::deny)) return deny;
  return {PermissionDecision::deny, first};
}

void handleExitPlanModePermission(const hook::HookInput& input) {
  log("ExitPlanMode: looking for plan content");
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::transcript);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  auto plan = context::findMostRecentPlanContent(input.transcriptPath, context::PlanAge::anyAge);
  ElicitationData data{{planQuestion()}, std::nullopt};
  if (!plan) {
    log("ExitPlanMode: no plan file found");
  } else {
    log("ExitPlanMode: found plan (" + std::to_string(text::characterCount(*plan)) + " chars)");
    data.context = plan;
  }
  auto message = serializeElicitation(data);
  if (!message) {
    log("ExitPlanMode: failed to encode elicitation JSON");
    return;
  }
  auto answer =
      askUser(input, project, std::move(terminal),
              {.status = "question", .summary = "Review implementation plan", .message = *message});
  // Without this check an empty answer would fail to parse as an object and come out as a denial.
  if (!answer || answer->empty()) {
    log("ExitPlanMode: no response, yielding to TUI");
    return;
  }
  hook::PermissionResponse decision = resolveExitPlanModeResponse(*answer);
  // Claude Code ignores a plain allow for this tool; with its input echoed back it takes it.
  if (decision.behavior == PermissionDecision::allow) {
    hook::emitPermissionDecision(input.agent.decisions, decision, input.rawToolInput);
  } else {
    hook::emitPermissionDecision(input.agent.decisions, decision);
  }
}

}  // namespace voxbell::handlers
