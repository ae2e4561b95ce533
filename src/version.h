// The release, as every program's --version prints it.
#pragma once

#include <string_view>

namespace voxbell {

inline constexpr std::string_view kVersion = "0.1.0";

// What `voxbell-hook --version` prints after its name and version. It stands in the hook binary
// only, so that the setup tool can tell the hook by its content whatever its file is called.
inline constexpr std::string_view kHookIdentity = "(Claude Code hook for the Voxbell voice app)";

}  // namespace voxbell
