/*
 * Turns the end of a Codex turn into one prompt and sends back at most one instruction. The
 * handler settles the reply first, then looks in the transcript for a plan of the same turn.
 * Without a plan the reply goes down the ordinary relay; with one, reply and plan are put as a
 * single message. Whatever the user answers is then filtered: words with content become a Stop
 * decision, while silence or a bare choice prints none.
 */
#include "handlers/codex_stop.h"

#include <algorithm>
#include <iterator>

#include "context/codex_rollout.h"
#include "context/git.h"
#include "handlers/ask.h"
#include "handlers/stop.h"
#include "hook/log.h"
#include "hook/output.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

std::string codexPlanMessage(const std::string& reply, const std::string& plan) {
  std::string message;
  for (std::string_view part :
       {std::string_view(reply), std::string_view(plan), std::string_view(kCodexPlanNote)}) {
    part = text::trimWhitespaceAndNewlines(part);
    // A missing reply leaves no gap: with reply "" and plan "P" the message starts at "P", then a
    // blank line and the note.
    if (part.empty()) continue;
    if (!message.empty()) message += "\n\n";
    message += part;
  }
  return message;
}

std::optional<std::string> codexPlanAnswer(const std::string& response) {
  static constexpr std::string_view kChoices[] = {"approve", "allow", "yes",
                                                  "reject",  "deny",  "no"};
  std::string_view trimmed = text::trimWhitespaceAndNewlines(response);
  // The lowered copy serves only the comparison. "Yes!" becomes "yes" and gives nullopt; "Yes, but
  // rename it" matches no choice and goes back whole, in its own case and punctuation.
  std::string word = text::toLower(trimmed);
  while (!word.empty() && (word.back() == '.' || word.back() == '!')) word.pop_back();
  if (word.empty() ||
      std::find(std::begin(kChoices), std::end(kChoices), word) != std::end(kChoices)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

namespace {

void putPlan(const hook::HookInput& input, const context::ProjectInfo& project,
             const std::string& reply, const std::string& plan) {
  log("Stop: plan proposed (" + std::to_string(text::characterCount(plan)) + " chars)");
  // The empty watch means no transcript line ends this wait; askUser still adds the prompt log's
  // watch.
  auto answer = askUser(input, project, {},
                        {.status = "completed",
                         .summary = "Plan proposed: approve it in Codex's terminal",
                         .message = codexPlanMessage(reply, plan),
                         .fileKey = turnEndFileKey(),
                         .replaces = kTurnEndFiles,
                         .kind = bridge::PromptKind::turnEnd});
  if (!answer) return;
  if (auto changes = codexPlanAnswer(*answer)) {
    hook::emitStopHookDecision(*changes);
  } else {
    log("Stop: no changes to the plan; Codex asks whether to implement it");
  }
}

}  // namespace

void handleCodexStopEvent(const hook::HookInput& input) {
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  std::string turn = input.turnId.value_or("");
  std::string reply = input.lastAssistantMessage.value_or("");
  // The event's own message wins; the transcript is read for a reply only when that message is
  // absent or empty.
  if (reply.empty() && input.transcriptPath) {
    reply = context::codexReplyOfTurn(*input.transcriptPath, turn).value_or("");
  }
  std::optional<std::string> plan;
  if (input.transcriptPath) {
    plan =
        context::codexPlanOfTurn(*input.transcriptPath, turn, input.stopHookActive.value_or(false));
  }
  if (!plan) {
    relayFinalReply(input, project, {}, reply);
    return;
  }
  putPlan(input, project, reply, *plan);
}

}  // namespace voxbell::handlers
