/*
 * Builds the watch that ends a wait once a new transcript line shows that the user went on in the
 * terminal.
 */
#include "handlers/terminal_watch.h"

#include "context/text_file.h"
#include "context/transcript.h"
#include "hook/log.h"

namespace voxbell::handlers {

bridge::TranscriptWatch watchTerminal(const hook::HookInput& input, ToolCallOf call) {
  bridge::TranscriptWatch watch;
  if (!input.transcriptPath) return watch;
  // Taken once, so that the search for the tool call and the start of the watch use the same
  // position.
  auto size = context::regularFileSize(*input.transcriptPath);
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
  // The id is captured by value because the function outlives this call. Without an id only a
  // queued prompt ends the wait.
  watch.endsWait = [toolUseId](std::string_view line) -> std::optional<std::string> {
    if (context::isQueuedPromptLine(line)) return "Prompt queued in the terminal";
    if (toolUseId && context::isToolResultLine(line, *toolUseId)) {
      return "Answered in the terminal (tool_use_id=" + *toolUseId + ")";
    }
    return std::nullopt;
  };
  return watch;
}

}  // namespace voxbell::handlers
