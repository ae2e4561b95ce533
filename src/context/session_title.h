// The session's title, read from Claude Code's own files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/scratch.h"

namespace voxbell::context {

// Claude Code's project folder for `cwd` under `home`: first the folder named by replacing every
// slash with "-"; when that does not exist, the folder named by replacing every character other
// than an ASCII letter or digit with "-" (the rule Claude Code uses today).
[[nodiscard]] std::string projectDirectory(const std::string& home, const std::string& cwd);

// The title of a session: the last non-empty custom title in its transcript, else the first
// non-empty summary of the session in "sessions-index.json", else the last non-empty generated
// title ("ai-title") in its transcript. Returns nullopt when the session id or cwd is empty or
// nothing is found; never fails loudly. The transcript is read as scanTranscript reads it, with
// the session's memo in `memoDir` ("" for none).
[[nodiscard]] std::optional<std::string> getSessionTitle(
    const std::string& sessionId, const std::string& cwd, const std::string& home,
    const std::string& memoDir = hook::kScratchDir);

// The same, with the user's home directory.
[[nodiscard]] std::optional<std::string> getSessionTitle(const std::string& sessionId,
                                                         const std::string& cwd);

}  // namespace voxbell::context
