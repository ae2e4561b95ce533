/*
 * Puts the end of an agent's turn to the user and turns the answer into the turn's continuation.
 * askTurnEnd opens the terminal watch, obtains the turn's content, then hands it either to
 * askPlanReadOut or to relayFinalReply, whose answer goes through continueTurn to the row's own
 * answer function. What differs between agents comes in through Asking and its readers, so nothing
 * here tests which agent is running.
 */
#include "handlers/turn_end.h"

#include "context/git.h"
#include "handlers/plan.h"
#include "hook/log.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

std::string turnEndFileKey() {
  return std::string(kTurnEndFiles) + "-" + std::to_string(platform::processId());
}

namespace {

void relayFinalReply(const hook::HookInput& input, const Asking& asking,
                     const context::ProjectInfo& project, bridge::TranscriptWatch terminal,
                     const std::string& reply) {
  // Only the log line is cut to 200 characters; the prompt carries the whole reply.
  log("Stop: finalMessage (" + std::to_string(text::characterCount(reply)) +
      " chars): " + std::string(text::characterPrefix(reply, 200)));
  if (reply.empty()) return;
  log("Stop: notifying voxbell with final message");
  auto answer = askUser(input, project, std::move(terminal),
                        {.status = bridge::AppStatus::completed,
                         .summary = "Task complete",
                         .message = reply,
                         .fileKey = turnEndFileKey(),
                         .replaces = kTurnEndFiles,
                         .turnEnd = true,
                         .timeLimit = asking.timeLimit});
  if (answer && !answer->empty()) continueTurn(asking, *answer);
}

void askTurnEnd(const hook::HookInput& input, const Asking& asking) {
  const AgentReaders& readers = *asking.readers;
  bridge::TranscriptWatch terminal = asking.terminal(input, ToolCallOf::none);
  if (terminal.settledAtStart) {
    // The agent holds the queued prompt back until this hook ends: it ends at once, and the
    // app is shown nothing for this turn's end.
    log(*terminal.settledAtStart + ": not asking session=" + input.sessionId);
    return;
  }
  // Git runs while the reply is read.
  context::ProjectInfoQuery projectQuery(input.cwd);
  // A row without a reader falls back on the event, which offers no plan; an event without a last
  // message then yields an empty reply.
  TurnEndContent content = readers.turnEnd != nullptr
                               ? readers.turnEnd(input)
                               : TurnEndContent{input.lastAssistantMessage.value_or("")};
  if (content.plan) {
    askPlanReadOut(input, asking, projectQuery.result(), {content.reply, *content.plan, true});
    return;
  }
  relayFinalReply(input, asking, projectQuery.result(), std::move(terminal), content.reply);
}

}  // namespace

void continueTurn(const Asking& asking, const std::string& words) {
  log("Stop: relaying voice response via decision=block reason");
  asking.answer({hook::Decision::Kind::continueWith, words});
}

// The extern declaration in the header gives this const external linkage; by itself a const at
// namespace scope would be private to this file.
const PromptKind kTurnEnd{"turn's end", askTurnEnd};

}  // namespace voxbell::handlers
