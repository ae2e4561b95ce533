// The session's markers in the scratch directory: what one run tells the session's waiting runs.
// A marker holds a token that changes with every mark: a waiting run compares it with what the
// marker held when the run began (or when its prompt was last put up), so neither a clock nor
// the order in which two runs write decides anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hook/agent.h"
#include "hook/scratch.h"

namespace voxbell::hook {

// A prompt typed in the terminal (ends the session's prompts that began before it), a background
// task's notification (ends the session's waiting turn ends), a prompt withdrawn (every other
// waiting prompt of the session is shown again).
[[nodiscard]] std::string typedPromptMarkerName(const std::string& sessionId);
[[nodiscard]] std::string taskMarkerName(const std::string& sessionId);
[[nodiscard]] std::string withdrawalMarkerName(const std::string& sessionId);

// What a marker holds now: its token, "" when there is none; nullopt when it cannot be read (a
// marker that cannot be read tells nothing new).
[[nodiscard]] std::optional<std::string> markerToken(const std::string& name,
                                                     const std::string& scratchDir = kScratchDir);

// True when the marker holds a token other than `seen`: marked since.
[[nodiscard]] bool markedSince(const std::string& name, const std::string& seen,
                               const std::string& scratchDir = kScratchDir);

// Marks: writes `token` (a fresh random one when empty; it must differ from every earlier one)
// into the marker, replacing it whole. Returns false when it could not.
bool recordMarker(const std::string& name, std::string token = "",
                  const std::string& scratchDir = kScratchDir);

// What the session's typed-prompt and task markers held when a run began, and how long the
// agent's prompt log was then.
struct SessionMarks {
  std::string typed;
  std::string task;
  std::optional<uint64_t> promptLogSize = std::nullopt;  // nullopt: none, or not there
};
[[nodiscard]] SessionMarks sessionMarks(const std::string& sessionId, const AgentTraits& agent = {},
                                        const std::string& scratchDir = kScratchDir);

}  // namespace voxbell::hook
