#include "permissions/rule.h"

#include "text/text.h"

namespace voxbell::permissions {

namespace {

constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";   // “
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";  // ”

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool hasGlob(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

bool isBlank(std::string_view s) {
  std::string_view trimmed = text::trimWhitespaceAndNewlines(s);
  return trimmed.empty();
}

// A path rule as Claude Code anchors it: "//x" is /x, "~/x" below the home folder, "x" and "./x"
// below the working directory. A rule "/x" is relative to the settings file that holds it, which
// a rule of the session has not: it is read as no rule.
std::optional<Rule> pathRule(Rule rule, std::string_view text, const PathBase& base) {
  rule.form = RuleForm::pathPattern;
  if (startsWith(text, "//")) {
    rule.subject = std::string(text.substr(1));
    return rule;
  }
  std::string_view rest;
  if (startsWith(text, "~/")) {
    rule.anchor = base.home;
    rest = text.substr(2);
  } else if (isAbsolute(text)) {
    return std::nullopt;
  } else {
    rule.anchor = base.cwd;
    rest = startsWith(text, "./") ? text.substr(2) : text;
  }
  std::string folder = withoutTrailingSlashes(rule.anchor);
  rule.subject = (folder == "/" ? "" : folder) + "/" + std::string(rest);
  return rule;
}

}  // namespace

ToolFamily toolFamily(std::string_view toolName) {
  if (toolName == "Bash") return ToolFamily::shell;
  for (std::string_view files : {"Read", "Edit", "Write", "NotebookEdit", "MultiEdit"}) {
    if (toolName == files) return ToolFamily::files;
  }
  if (toolName == "WebFetch") return ToolFamily::web;
  return ToolFamily::other;
}

std::optional<Rule> parseRule(std::string_view toolName, std::string_view text,
                              const PathBase& base) {
  if (text.empty() || text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  Rule rule{RuleForm::exactTarget, std::string(text), std::string(text), {}};
  if (text == "*") {
    rule.form = RuleForm::wholeTool;
    return rule;
  }
  switch (toolFamily(toolName)) {
    case ToolFamily::shell:
      if (text.size() >= 2 && text.back() == '*' &&
          (text[text.size() - 2] == ' ' || text[text.size() - 2] == ':')) {
        rule.form = RuleForm::commandPrefix;
        rule.subject = std::string(text.substr(0, text.size() - 2));
      } else {
        rule.form = RuleForm::exactCommand;
      }
      return rule;
    case ToolFamily::files:
      return pathRule(std::move(rule), text, base);
    case ToolFamily::web:
      if (!startsWith(text, "domain:")) return std::nullopt;
      rule.form = RuleForm::domain;
      rule.subject = std::string(text.substr(7));
      return rule;
    case ToolFamily::other:
      return rule;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> commandRefusal(const Rule& rule) {
  if (rule.subject.find_first_not_of("* \t\v\f") == std::string::npos || isBlank(rule.subject)) {
    return "it names no command";
  }
  if (rule.written.find_first_of(";&|<>`") != std::string::npos ||
      rule.written.find("$(") != std::string::npos) {
    return "it holds a shell operator, redirection or substitution";
  }
  // A final "*" behind any other white space: Claude Code may read it as a wildcard that this
  // reading would not show.
  std::string_view written = rule.written;
  if (written.back() == '*') {
    size_t end = written.size() - 1;
    char32_t before = end > 0 ? text::decodeBefore(written, end) : U'x';
    if (before != U' ' && text::isWhitespaceOrNewline(before)) {
      return "white space other than a space stands before its final *";
    }
  }
  return std::nullopt;
}

// The characters that would make a folder's name part of the pattern: "*" and "?" match sibling
// folders, "[", "]" and "\" are classes and escapes, a line break splits the rule.
constexpr std::string_view kPatternCharacters("*?[]\\\n\r\0", 8);

std::optional<std::string> pathRefusal(const Rule& rule) {
  if (rule.written.find_first_of("[]\\") != std::string::npos) {
    return "it holds a character class or an escape";
  }
  if (!startsWith(rule.written, "//")) {
    if (!isAbsolute(rule.anchor)) return "the folder it is read below is unknown";
    if (rule.anchor.find_first_of(kPatternCharacters) != std::string::npos) {
      return "the folder it is read below holds *, ?, [, ], \\, a line break or NUL";
    }
  }
  // The first folder named after the rule's anchor (the root, the home folder or the working
  // directory) must be a fixed name: "**", "*/**" or "~/**" would reach every path there.
  std::string_view named = rule.written;
  for (std::string_view anchor : {"//", "~/", "./"}) {
    if (startsWith(named, anchor)) named.remove_prefix(anchor.size());
  }
  std::vector<std::string> first = text::splitSkippingEmpty(named, '/');
  if (first.empty() || hasGlob(first.front())) return "it reaches every path";
  for (const auto& c : text::splitSkippingEmpty(rule.subject, '/')) {
    if (c == "." || c == "..") return "it climbs out of its folder";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusalOf(const Rule& rule) {
  if (text::hasInvisibleCharacter(rule.written)) {
    return "it holds a character that cannot be heard (a format or control character)";
  }
  switch (rule.form) {
    case RuleForm::wholeTool:
      return "it is the whole tool";
    case RuleForm::exactCommand:
    case RuleForm::commandPrefix:
      return commandRefusal(rule);
    case RuleForm::pathPattern:
      return pathRefusal(rule);
    case RuleForm::domain:
      if (rule.subject.empty() ||
          rule.subject.find_first_of("/\\@:*?#[] \t") != std::string::npos) {
        return "it is no plain host name";
      }
      return std::nullopt;
    case RuleForm::exactTarget:
      if (isBlank(rule.subject)) return "it names nothing";
      return std::nullopt;
  }
  return "unknown form";
}

std::optional<std::string> handOverRefusal(const Rule& rule) {
  if (rule.form != RuleForm::exactCommand && rule.form != RuleForm::commandPrefix) {
    return std::nullopt;
  }
  if (rule.subject.find('*') != std::string::npos) {
    return "Claude Code reads its * as a wildcard, which the user would not hear";
  }
  return std::nullopt;
}

std::optional<std::string> spokenChoice(std::string_view lead, const std::vector<Rule>& rules) {
  if (rules.empty()) return std::nullopt;
  std::string label(lead);
  if (rules.size() > 1) label += std::to_string(rules.size()) + " rules: ";
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::string& written = rules[i].written;
    if (written.find(kOpenQuote) != std::string::npos ||
        written.find(kCloseQuote) != std::string::npos) {
      return std::nullopt;
    }
    if (i > 0) label += i + 1 == rules.size() ? " and " : ", ";
    label.append(kOpenQuote).append(written).append(kCloseQuote);
  }
  if (text::characterCount(label) > kSpokenChoiceLimit) return std::nullopt;
  return label;
}

}  // namespace voxbell::permissions
