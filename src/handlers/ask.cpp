#include "handlers/ask.h"

#include "bridge/exchange.h"
#include "platform/files.h"
#include "context/transcript.h"
#include "hook/log.h"

namespace voxbell::handlers {

bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call) {
  bridge::TranscriptWatch watch;
  if (!input.transcriptPath) return watch;
  auto size = platform::regularFileSize(*input.transcriptPath);
  if (!size) return watch;
  std::optional<std::string> toolUseId;
  if (call == ToolCallOf::event) {
    toolUseId = input.toolUseId;
  } else if (call == ToolCallOf::transcript && input.rawToolInput) {
    toolUseId =
        context::toolUseIdBefore(*input.transcriptPath, *size, input.toolName, *input.rawToolInput);
  }
  watch.path = *input.transcriptPath;
  watch.offset = *size;
  watch.endsWait = [toolUseId](std::string_view line) -> std::optional<std::string> {
    if (context::isQueuedPromptLine(line)) return "Prompt queued in the terminal";
    if (toolUseId && context::isToolResultLine(line, *toolUseId)) {
      return "Answered in the terminal (tool_use_id=" + *toolUseId + ")";
    }
    return std::nullopt;
  };
  return watch;
}

std::optional<std::string> askUser(const hook::HookInput& input,
                                   const context::ProjectInfo& project,
                                   bridge::TranscriptWatch terminal, const Prompt& prompt) {
  return bridge::sendToVoxbellAndWait({.status = prompt.status,
                                       .sessionId = input.sessionId,
                                       .summary = prompt.summary,
                                       .fullMessage = prompt.message,
                                       .cwd = input.cwd,
                                       .projectName = project.projectName,
                                       .gitBranch = project.gitBranch,
                                       .fileKey = prompt.fileKey,
                                       .startedNs = input.startedNs,
                                       .transcript = std::move(terminal)});
}

}  // namespace voxbell::handlers
