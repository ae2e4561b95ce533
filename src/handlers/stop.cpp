#include "handlers/stop.h"

#include "context/transcript_scan.h"
#include "handlers/ask.h"
#include "hook/log.h"
#include "hook/output.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

std::string turnEndFileKey() {
  return std::string(kTurnEndFiles) + "-" + std::to_string(platform::processId());
}

void relayFinalReply(const hook::HookInput& input, const context::ProjectInfo& project,
                     bridge::TranscriptWatch terminal, const std::string& reply) {
  log("Stop: finalMessage (" + std::to_string(text::characterCount(reply)) +
      " chars): " + std::string(text::characterPrefix(reply, 200)));
  if (reply.empty()) return;
  log("Stop: notifying voxbell with final message");
  bridge::Prompt prompt{.status = "completed",
                        .summary = "Task complete",
                        .message = reply,
                        .fileKey = turnEndFileKey(),
                        .replaces = kTurnEndFiles,
                        .kind = bridge::PromptKind::turnEnd};
  if (input.agent.turnEndWait > 0) prompt.timeLimit = input.agent.turnEndWait;
  auto answer = askUser(input, project, std::move(terminal), std::move(prompt));
  if (answer && !answer->empty()) hook::emitStopHookDecision(*answer);
}

void handleStopEvent(const hook::HookInput& input) {
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::none);
  if (terminal.settledAtStart) {
    // Claude Code holds the queued prompt back until this hook ends: it ends at once, and the
    // app is shown nothing for this turn's end.
    log(*terminal.settledAtStart + ": not asking session=" + input.sessionId);
    return;
  }
  // Git runs while the transcript is read.
  context::ProjectInfoQuery projectQuery(input.cwd);
  std::string reply = input.lastAssistantMessage.value_or("");
  if (reply.empty() && input.transcriptPath) {
    // The one pass that also finds the session's title for the prompt, remembered for the next
    // turn's end.
    auto facts = context::scanTranscript(*input.transcriptPath, input.sessionId);
    if (facts) reply = facts->reply.value_or("");
  }
  relayFinalReply(input, projectQuery.result(), std::move(terminal), reply);
}

}  // namespace voxbell::handlers
