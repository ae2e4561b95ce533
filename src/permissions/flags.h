// What the hook itself keeps of a session's grants, in the private scratch directory: the bypass
// flag, and the exact commands of agents that take no rules. Each counts only as a private regular
// file in the hook's own format, naming its session and sealed with the scratch directory's key,
// so that nothing a tool call can make there (a folder, a link, an empty or copied file, a file of
// another session) grants anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/scratch.h"

namespace voxbell::permissions {

// True when the session's grants may be kept under its id. The agents give UUIDs; an id holding a
// line break, "*", "?" or NUL could only be a forged one: a line break would split the log line
// that names its file and the grant's own lines, and "*" or "?" make the name a pattern wherever
// the scratch directory is listed. Nothing is kept, offered or honoured under such an id.
[[nodiscard]] bool sessionKeepsRules(std::string_view sessionId);

// True when the session's bypass flag is there and counts (see above); false also when the session
// id may keep nothing or the scratch directory is unsafe. Logs once why a file there does not
// count.
[[nodiscard]] bool bypassFlagIsSet(const std::string& sessionId,
                                   const std::string& scratchDir = hook::kScratchDir);

// Writes the session's bypass flag; returns false (and logs why) when it could not.
bool createBypassFlag(const std::string& sessionId,
                      const std::string& scratchDir = hook::kScratchDir);

// One command granted exactly, in the folder it runs in.
struct ExactGrant {
  std::string command;
  std::string folder;
  bool operator==(const ExactGrant&) const = default;
};

// The exact commands kept for the session and tool; empty when there are none or the file does
// not count (logged once).
[[nodiscard]] std::vector<ExactGrant> readExactGrants(
    const std::string& sessionId, const std::string& toolName,
    const std::string& scratchDir = hook::kScratchDir);

// Adds `grant` to those kept for the session and tool and logs it; returns false (and logs why)
// when it could not, leaving what was kept as it was.
bool recordExactGrant(const std::string& sessionId, const std::string& toolName,
                      const ExactGrant& grant, const std::string& scratchDir = hook::kScratchDir);

// The rule list as the log shows it: ["a", "b\"c"].
[[nodiscard]] std::string formatRuleList(const std::vector<std::string>& rules);

}  // namespace voxbell::permissions
