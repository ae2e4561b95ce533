// One permission rule, read once into a typed value the way Claude Code reads its own rules of the
// same tool: what "always" may hand over and what the user hears, both from this one value.
// Claude Code applies the rules handed to it; the hook keeps none of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  wholeTool,      // "*": every request of the tool (never granted through a rule)
  exactCommand,   // Bash: this command and nothing else
  commandPrefix,  // Bash, written with a final " *" or ":*": Claude Code's to apply
  pathPattern,    // file tools: a path pattern, Claude Code's to apply
  domain,         // WebFetch: "domain:" and a host, Claude Code's to apply
  exactTarget,    // other tools: a target equal to this
};

struct Rule {
  RuleForm form = RuleForm::exactTarget;
  // As Claude Code wrote it: handed back to it and named to the user.
  std::string written;
  std::string subject;  // the command, prefix, absolute pattern, domain or target
  // A path pattern below the working directory or the home folder: that folder; else empty.
  std::string anchor;
};

// Where relative path patterns are read: the session's working directory and the home folder.
struct PathBase {
  std::string cwd;
  std::string home;
};

// Reads the rule content `text` of tool `toolName`: a suggestion's "ruleContent" ("*" is the whole
// tool). Returns nullopt when it is no rule of the tool's
// language (empty, a line break or NUL, a path relative to a settings file, a web rule that is
// not "domain:").
[[nodiscard]] std::optional<Rule> parseRule(std::string_view toolName, std::string_view text,
                                            const PathBase& base = {});

// Why a rule may not be granted, or nullopt when it may: it holds a character that cannot be
// heard (a format or control character: U+FEFF, U+200B, a bidirectional control), names no
// command, holds a shell operator, redirection or substitution, hides a wildcard behind white
// space Claude Code may read differently, is a path pattern that reaches every path or climbs out
// of its folder, or is read below a folder whose name is unknown or holds a line break, NUL or a
// pattern character (which would widen it). The whole tool is never granted through a rule.
[[nodiscard]] std::optional<std::string> refusalOf(const Rule& rule);

// Why a rule that may be granted (refusalOf) may still not be handed to Claude Code, or nullopt:
// Claude Code reads "*" as a wildcard wherever it stands in a command rule, so a command rule may
// hold none but one final " *" or ":*" (a command word that is a pattern, "* --version" or "r*",
// would let any command through that the user never heard).
[[nodiscard]] std::optional<std::string> handOverRefusal(const Rule& rule);

// How long a choice's label may be, in characters, to be said whole: a listener checks it word by
// word while the other choices wait (README, "What your answers allow").
inline constexpr size_t kSpokenChoiceLimit = 200;

// The label of a choice that grants `rules`: `lead`, then each rule whole in quotation marks; with
// several, their number first, the last two joined with "and", the others with commas
// ("Always allow 3 rules: “a”, “b” and “c”"), so that they are not heard as one. nullopt when there
// is none, when the label would be longer than kSpokenChoiceLimit characters, or when a rule holds
// a quotation mark, which would blur where it ends. Never cuts a rule.
[[nodiscard]] std::optional<std::string> spokenChoice(std::string_view lead,
                                                      const std::vector<Rule>& rules);

}  // namespace voxbell::permissions
