// The release, as every program's --version prints it.
#pragma once

#include <array>
#include <string_view>

namespace voxbell {

inline constexpr std::string_view kVersion = "0.1.0";

// What `voxbell-hook --version` prints after its name and version. It stands in the hook binary
// only, so that the setup tool can tell the hook by its content whatever its file is called.
// The agents it serves follow it, from their rows.
inline constexpr std::string_view kHookIdentity =
    "(hook of coding agents for the Voxbell voice app)";

// The identities hooks of 0.1.0 built earlier carry (before Codex and Qwen Code, and before the
// agents were listed from their rows): still ours.
inline constexpr std::array<std::string_view, 2> kEarlierHookIdentities = {
    "(Claude Code hook for the Voxbell voice app)",
    "(hook of Claude Code, Codex and Qwen Code for the Voxbell voice app)",
};

}  // namespace voxbell
