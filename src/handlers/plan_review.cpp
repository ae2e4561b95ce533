#include "handlers/plan_review.h"

#include <nlohmann/json.hpp>

#include "bridge/exchange.h"
#include "context/git.h"
#include "context/plan.h"
#include "handlers/question_relay.h"
#include "handlers/terminal_watch.h"
#include "hook/log.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;
using hook::PermissionDecision;
using nlohmann::json;

hook::PermissionResponse resolveExitPlanModeResponse(const std::string& response) {
  hook::PermissionResponse deny{PermissionDecision::deny, std::nullopt};
  json doc = json::parse(text::trimWhitespaceAndNewlines(response), nullptr, false);
  if (!doc.is_object()) return deny;
  auto answers = doc.find("answers");
  if (answers == doc.end() || !answers->is_array()) return deny;
  for (const auto& element : *answers) {
    if (!element.is_array()) return deny;
    for (const auto& s : element) {
      if (!s.is_string()) return deny;
    }
  }
  if (answers->empty() || answers->front().empty()) return deny;
  const std::string& first = answers->front().front().get_ref<const std::string&>();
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
  hook::ElicitationQuestion question{
      "Approve this implementation plan?",
      "Plan",
      {{"Approve", "Start implementing the plan"}, {"Reject", "Go back and revise the plan"}},
      false};
  ElicitationData data{{question}, std::nullopt};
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
  auto answer = bridge::sendToVoxbellAndWait({.status = "question",
                                              .sessionId = input.sessionId,
                                              .summary = "Review implementation plan",
                                              .fullMessage = *message,
                                              .cwd = input.cwd,
                                              .projectName = project.projectName,
                                              .gitBranch = project.gitBranch,
                                              .startedNs = input.startedNs,
                                              .transcript = std::move(terminal)});
  if (!answer || answer->empty()) {
    log("ExitPlanMode: no response, yielding to TUI");
    return;
  }
  hook::PermissionResponse decision = resolveExitPlanModeResponse(*answer);
  // Claude Code ignores a plain allow for this tool; with its input echoed back it takes it.
  if (decision.behavior == PermissionDecision::allow) {
    hook::emitPermissionDecision(decision, input.rawToolInput);
  } else {
    hook::emitPermissionDecision(decision);
  }
}

}  // namespace voxbell::handlers
