#include "handlers/codex_stop.h"

#include "context/codex_rollout.h"
#include "context/git.h"
#include "handlers/ask.h"
#include "handlers/plan_review.h"
#include "handlers/question_relay.h"
#include "handlers/stop.h"
#include "hook/log.h"
#include "hook/output.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

std::optional<std::string> codexPlanAnswer(const std::string& response) {
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  std::string first(trimmed);
  if (auto lists = answerLists(trimmed)) {
    if (lists->empty() || lists->front().empty()) return std::nullopt;
    first = std::string(text::trimWhitespaceAndNewlines(lists->front().front()));
  }
  std::string word = text::toLower(first);
  if (word == "allow" || word == "approve") return "Implement the plan.";
  if (word.empty() || word == "deny" || word == "reject") return std::nullopt;
  return first;
}

void handleCodexStopEvent(const hook::HookInput& input) {
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  std::string reply = input.lastAssistantMessage.value_or("");
  if (reply.empty() && input.transcriptPath) {
    reply = context::codexLastReply(*input.transcriptPath).value_or("");
  }
  std::optional<std::string> plan;
  if (input.transcriptPath && input.turnId) {
    plan = context::codexPlanOfTurn(*input.transcriptPath, *input.turnId);
  }
  if (!plan) {
    relayFinalReply(input, project, {}, reply);
    return;
  }
  log("Stop: plan proposed (" + std::to_string(text::characterCount(*plan)) + " chars)");
  std::string context = std::string(text::trimWhitespaceAndNewlines(reply));
  context += (context.empty() ? "" : "\n\n") + std::string(text::trimWhitespaceAndNewlines(*plan));
  auto message = serializeElicitation({{planQuestion()}, context});
  if (!message) return;
  auto answer = askUser(input, project, {},
                        {.status = "question",
                         .summary = "Review implementation plan",
                         .message = *message,
                         .fileKey = turnEndFileKey(),
                         .replaces = kTurnEndFiles,
                         .kind = bridge::PromptKind::turnEnd});
  if (!answer || answer->empty()) return;
  if (auto reason = codexPlanAnswer(*answer)) {
    hook::emitStopHookDecision(*reason);
  } else {
    log("Stop: plan not approved; the turn ends");
  }
}

}  // namespace voxbell::handlers
