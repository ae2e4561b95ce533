// The session's permission memory on disk: a rules file per session and tool, and a bypass flag
// per session, both in the private scratch directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/input.h"
#include "hook/scratch.h"

namespace voxbell::permissions {

// True when anything exists at the session's bypass flag path; false also when the session id
// cannot name a file or the scratch directory is unsafe.
[[nodiscard]] bool bypassFlagIsSet(const std::string& sessionId,
                                   const std::string& scratchDir = hook::kScratchDir);

// Creates the bypass flag (empty, replacing any file); returns false when it could not.
bool createBypassFlag(const std::string& sessionId,
                      const std::string& scratchDir = hook::kScratchDir);

// True when the session's rules may be kept under its id. Both agents give UUIDs; an id holding a
// line break, "*", "?" or NUL could only be a forged one: a line break would split the
// log line that names its file, and "*" or "?" make the name a pattern wherever the scratch
// directory is listed. Nothing is kept or read under such an id.
[[nodiscard]] bool sessionKeepsRules(std::string_view sessionId);

// The rules recorded for the session and tool (the file split at line feeds, empty pieces
// dropped); nullopt when there is no file, it is unreadable or not UTF-8, or the names are
// unusable (sessionKeepsRules).
[[nodiscard]] std::optional<std::vector<std::string>> readRules(
    const std::string& sessionId, const std::string& toolName,
    const std::string& scratchDir = hook::kScratchDir);

// What an "always" answer lets pass for the rest of the session: the whole tool, or these rules.
struct AlwaysAllowGrant {
  bool wholeTool = false;
  std::vector<std::string> rules;
};

// Adds the grant to the session's rules file for the tool ("*" for the whole tool) and logs what
// it added; under an id that may not keep rules it adds nothing and logs that. Failures leave the
// file as it was; nothing is reported.
void recordAlwaysAllowRules(const std::string& sessionId, const std::string& toolName,
                            const AlwaysAllowGrant& grant,
                            const std::string& scratchDir = hook::kScratchDir);

// The rule list as the log shows it: ["a", "b\"c"].
[[nodiscard]] std::string formatRuleList(const std::vector<std::string>& rules);

}  // namespace voxbell::permissions
