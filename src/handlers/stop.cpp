#include "handlers/stop.h"

#include "context/git.h"
#include "context/transcript.h"
#include "handlers/ask.h"
#include "hook/log.h"
#include "hook/output.h"
#include "text/text.h"

namespace voxbell::handlers {

using hook::log;

void handleStopEvent(const hook::HookInput& input) {
  bridge::TranscriptWatch terminal = watchTerminal(input, ToolCallOf::none);
  context::ProjectInfo project = context::getProjectInfo(input.cwd);
  std::string finalMessage = input.lastAssistantMessage.value_or("");
  if (finalMessage.empty() && input.transcriptPath) {
    finalMessage = context::extractLastAssistantMessage(*input.transcriptPath).value_or("");
  }
  log("Stop: finalMessage (" + std::to_string(text::characterCount(finalMessage)) +
      " chars): " + std::string(text::characterPrefix(finalMessage, 200)));
  if (finalMessage.empty()) return;

  log("Stop: notifying voxbell with final message");
  auto answer = askUser(input, project, std::move(terminal),
                        {.status = "completed",
                         .summary = "Task complete",
                         .message = finalMessage,
                         .fileKey = "stop",
                         .kind = bridge::PromptKind::turnEnd});
  if (answer && !answer->empty()) hook::emitStopHookDecision(*answer);
}

}  // namespace voxbell::handlers
