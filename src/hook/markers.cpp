#include "hook/markers.h"

#include "hook/log.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::hook {

namespace {

// Tokens are short: a longer file is no marker of ours.
constexpr size_t kTokenLimit = 256;

}  // namespace

std::string typedPromptMarkerName(const std::string& sessionId) {
  return sessionId + "-prompt-typed";
}

std::string taskMarkerName(const std::string& sessionId) { return sessionId + "-task-finished"; }

std::string withdrawalMarkerName(const std::string& sessionId) { return sessionId + "-withdrawn"; }

std::optional<std::string> markerToken(const std::string& name, const std::string& scratchDir) {
  const platform::Directory* dir = scratchDirectory(scratchDir);
  if (dir == nullptr || !platform::isEntryName(name)) return std::nullopt;
  platform::FileProblem problem = platform::FileProblem::none;
  auto text = dir->readFile(name, &problem, kTokenLimit);
  if (problem == platform::FileProblem::missing) return std::string();
  if (problem == platform::FileProblem::notRegular) {
    logOnce("Not a regular file, taken as not there: " + dir->path() + "/" + name);
    return std::string();
  }
  if (!text || !text::isValidUtf8(*text)) return std::nullopt;
  return text;
}

bool markedSince(const std::string& name, const std::string& seen, const std::string& scratchDir) {
  auto now = markerToken(name, scratchDir);
  return now && !now->empty() && *now != seen;
}

bool recordMarker(const std::string& name, std::string token, const std::string& scratchDir) {
  const platform::Directory* dir = scratchDirectory(scratchDir);
  if (token.empty()) token = platform::randomUuid();
  return dir != nullptr && dir->writeFileAtomic(name, token);
}

SessionMarks sessionMarks(const std::string& sessionId, const AgentTraits& agent,
                          const std::string& scratchDir) {
  SessionMarks marks{markerToken(typedPromptMarkerName(sessionId), scratchDir).value_or(""),
                     markerToken(taskMarkerName(sessionId), scratchDir).value_or("")};
  if (agent.promptLog.path != nullptr) {
    marks.promptLogSize = platform::regularFileSize(agent.promptLog.path());
  }
  return marks;
}

}  // namespace voxbell::hook
