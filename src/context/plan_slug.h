// The name (slug) under which Claude Code stored the session's plan, as its transcript records it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::context {

// The value of the last match of "slug"\s*:\s*"([a-z0-9-]+)" in `text` (matches taken left to
// right without overlap, \s being tab, line feed, form feed, carriage return, space or a Unicode
// separator); nullopt when there is none.
[[nodiscard]] std::optional<std::string> lastPlanSlugIn(std::string_view text);

// The same for a transcript file; nullopt when it is missing, unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> extractPlanSlug(const std::string& path);

}  // namespace voxbell::context
