// Auto-accept rules: taken from Claude Code's permission suggestions when the user says "always",
// and matched against later requests of the same session and tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/input.h"

namespace voxbell::permissions {

// The rule object's "ruleContent" value; empty when it has none.
[[nodiscard]] std::string ruleContent(const hook::PermissionRule& rule);

// True when a suggested rule content may be recorded and handed back to Claude Code as a rule of
// its own. Refused: a content on more than one line (the rules file splits at line feeds), and
// one that names no command at all once a trailing " *" or ":*" is set aside (empty, white space,
// stars): in the rules file "*" is the whole tool, and Claude Code reads stars as wildcards.
[[nodiscard]] bool isRecordableRuleContent(std::string_view content);

// True when a request whose target is `target` may pass unasked: a "*" rule; a "domain:" rule
// whose domain is the host of the target read as a URL; a "//" path rule whose glob matches the
// whole target; or a prefix rule that the target equals or continues after with white space,
// when the rest of the target chains no further command. A prefix rule ending in " *" or ":*"
// (Claude Code's own syntax) stands for the text before that ending, continued by a space.
// A target that climbs out of a folder ("..") never matches a path or prefix rule.
[[nodiscard]] bool matchesAutoAcceptRules(const std::vector<std::string>& rules,
                                          const std::string& target);

// True when the whole `path` matches the glob `pattern` ("**" any run, "*" a run without "/",
// "?" one character that is not a line break). Runs in linear time; false when the pattern
// cannot be compiled.
[[nodiscard]] bool globMatch(const std::string& pattern, const std::string& path);

// The host of `target` read as an RFC 3986 URI (percent-decoding applied, no port); nullopt when
// it is not a URI or has no host.
[[nodiscard]] std::optional<std::string> urlHost(const std::string& target);

// True when `rest`, the part of `target` after a prefix rule (starting at `from`), holds a shell
// command separator or substitution: ; | & (outside >& <& &>) a line break ` $( <( >(.
[[nodiscard]] bool chainsAnotherCommand(std::string_view target, size_t from);

// True when `target` has ".." as a whole path segment.
[[nodiscard]] bool climbsOutOfFolder(std::string_view target);

}  // namespace voxbell::permissions
