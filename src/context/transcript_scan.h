// Everything a prompt needs from Claude Code's transcript (the reply, the plan slug, the titles),
// found in one forward pass, and remembered for the session so that the next look reads only what
// was appended: the cost of a turn's end does not grow with the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/title_lines.h"
#include "hook/scratch.h"

namespace voxbell::context {

struct TranscriptFacts {
  std::optional<std::string>
      reply;                        // the last assistant entry's text (extractLastAssistantMessage)
  std::optional<std::string> slug;  // the last plan slug (extractPlanSlug)
  TranscriptTitles titles;          // the title lines nearest the end
};

// The memo's name in the scratch directory.
[[nodiscard]] std::string transcriptMemoName(const std::string& sessionId);

// The facts of the transcript at `path`, the same as the readers each give on the whole file;
// nullopt when it is missing, not a regular file, unreadable or not valid UTF-8. With a session
// id (that can name a file) and a scratch directory ("" for none) the pass resumes where the
// session's memo ends and writes the memo anew: private, in `scratchDir`. The memo is void, and the
// whole file read, when the transcript was replaced (another file), cut shorter, or rewritten: its
// first and last 4 KiB before the memo's end or 16 samples between them differ, or, at the same
// size, its modification time.
[[nodiscard]] std::optional<TranscriptFacts> scanTranscript(
    const std::string& path, const std::string& sessionId = "",
    const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::context
