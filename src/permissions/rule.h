// One permission rule, read once into a typed value the way Claude Code reads its own rules of the
// same tool: what "always" records, how a later request is matched, and what the user hears, all
// from this one value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxbell::permissions {

// Which of Claude Code's rule languages a tool's rules are written in.
enum class ToolFamily {
  shell,  // Bash: commands
  files,  // Read, Edit, Write, NotebookEdit, MultiEdit: gitignore-style path patterns
  web,    // WebFetch: "domain:" rules
  other,  // any other tool: its target, exactly
};
[[nodiscard]] ToolFamily toolFamily(std::string_view toolName);

enum class RuleForm {
  wholeTool,      // "*" in the rules file: every request of the tool (never from a suggestion)
  exactCommand,   // Bash: this command and nothing else
  commandPrefix,  // Bash, written with a final " *" or ":*": the text before it, alone or
                  // followed by a space and arguments
  pathPattern,    // file tools: an absolute glob; "*" and "?" stay inside one folder
  domain,         // WebFetch: http and https URLs whose host is exactly this
  exactTarget,    // other tools: a target equal to this
};

struct Rule {
  RuleForm form = RuleForm::exactTarget;
  std::string written;   // as Claude Code wrote it: handed back to it and named to the user
  std::string recorded;  // the line of the rules file (relative paths made absolute)
  std::string subject;   // the command, prefix, absolute pattern, domain or target
};

// Where relative path patterns are anchored: the session's working directory and the home folder.
struct PathBase {
  std::string cwd;
  std::string home;
};

// Reads the rule content `text` of tool `toolName`: a suggestion's "ruleContent", or a line of the
// rules file ("*" is the whole tool there). Returns nullopt when it is no rule of the tool's
// language (empty, a line break, a relative path without an absolute base, a web rule that is
// not "domain:").
[[nodiscard]] std::optional<Rule> parseRule(std::string_view toolName, std::string_view text,
                                            const PathBase& base = {});

// Why a rule may not be remembered or handed back to Claude Code, or nullopt when it may: it
// names no command, holds a shell operator, redirection or substitution, hides a wildcard behind
// white space Claude Code may read differently, or is a path pattern that reaches every path or
// climbs out of its folder. The whole tool is never granted through a rule.
[[nodiscard]] std::optional<std::string> refusalOf(const Rule& rule);

// A request as rules see it.
struct RuleRequest {
  std::string target;  // the tool input's file path, command, URL or query
  std::string cwd;     // anchors a relative file path
};

// The target of a file-tool request made absolute, with symbolic links and ".." resolved (for a
// file that does not exist yet, its folder); nullopt when that cannot be done.
[[nodiscard]] std::optional<std::string> resolvedFileTarget(const RuleRequest& request);

// True when `rule` lets the request pass. Beyond Claude Code's own reading, a command that chains,
// redirects, substitutes or mentions ".." never passes, and a path passes only when it is inside
// the pattern once both are resolved.
[[nodiscard]] bool ruleMatches(const Rule& rule, const RuleRequest& request);

// The whole-path glob of a path pattern as Claude Code reads it: "**" as a whole folder name is
// any run of folders, any other "*" a run without "/", "?" one character other than "/".
// Returns false when the pattern cannot be compiled. Linear in the path's length.
[[nodiscard]] bool pathGlobMatch(const std::string& pattern, const std::string& path);

// The host of `url` when it is an http or https URL with a host (RFC 3986, percent-decoded, no
// port); nullopt otherwise.
[[nodiscard]] std::optional<std::string> webHost(const std::string& url);

// What the user hears for a rule: its text as written, cut at its end with "…" only when longer
// than kSpokenRuleLimit characters.
inline constexpr size_t kSpokenRuleLimit = 200;
[[nodiscard]] std::string spokenRule(const Rule& rule);

}  // namespace voxbell::permissions
