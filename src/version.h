// The release, as every program's --version prints it.
#pragma once

#include <string_view>

namespace voxbell {

inline constexpr std::string_view kVersion = "0.1.0";

// What `voxbell-hook --version` prints after its name and version. It stands in the hook binary
// only, so that the setup tool can tell the hook by its content whatever its file is called.
inline constexpr std::string_view kHookIdentity =
    "(hook of Claude Code, Codex and Qwen Code for the Voxbell voice app)";

// The identity hooks of 0.1.0 built before Codex and Qwen Code carry: still ours.
inline constexpr std::string_view kEarlierHookIdentity =
    "(Claude Code hook for the Voxbell voice app)";

}  // namespace voxbell
