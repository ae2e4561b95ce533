#include "permissions/rule.h"

#include <re2/re2.h>

#include <vector>

#include "platform/files.h"
#include "text/text.h"
#include "text/uri.h"

namespace voxbell::permissions {

namespace {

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

// The absolute pattern a path rule stands for: "//x" is /x, "~/x" below the home folder, "x" and
// "./x" below the working directory. A rule "/x" is relative to the settings file that holds it,
// which a rule of the session has not: it is read as no rule.
std::optional<std::string> absolutePattern(std::string_view text, const PathBase& base) {
  if (startsWith(text, "//")) return std::string(text.substr(1));
  if (startsWith(text, "~/")) {
    if (!isAbsolute(base.home)) return std::nullopt;
    return withoutTrailingSlashes(base.home) + std::string(text.substr(1));
  }
  if (isAbsolute(text)) return std::nullopt;
  if (!isAbsolute(base.cwd)) return std::nullopt;
  std::string_view rest = startsWith(text, "./") ? text.substr(2) : text;
  std::string cwd = withoutTrailingSlashes(base.cwd);
  return (cwd == "/" ? "" : cwd) + "/" + std::string(rest);
}

// A shell command that does only what it says: no operator that chains another command, no
// redirection, no substitution, no line break, and no "..", which could climb out of a folder the
// rule names.
bool isPlainCommand(std::string_view command) {
  return command.find_first_of(";&|<>`\n\r") == std::string_view::npos &&
         command.find("$(") == std::string_view::npos &&
         command.find("..") == std::string_view::npos;
}

// The regular expression for a glob `components` that follows the literal path `literal`.
std::string globExpression(std::string_view literal, const std::vector<std::string>& components) {
  std::string expression = RE2::QuoteMeta(literal);
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& c = components[i];
    if (c == "**") {
      // Everything inside when last; otherwise any run of folders, none included.
      expression += i + 1 == components.size() ? "/.+" : "(?:/[^/]+)*";
      continue;
    }
    expression += '/';
    std::string run;
    for (size_t k = 0; k < c.size(); ++k) {
      if (c[k] != '*' && c[k] != '?') {
        run += c[k];
        continue;
      }
      expression += RE2::QuoteMeta(run);
      run.clear();
      if (c[k] == '?') {
        expression += "[^/]";
      } else {
        while (k + 1 < c.size() && c[k + 1] == '*') ++k;
        expression += "[^/]*";
      }
    }
    expression += RE2::QuoteMeta(run);
  }
  return expression;
}

bool fullMatch(const std::string& expression, const std::string& path) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(expression, options);
  return re.ok() && RE2::FullMatch(path, re);
}

// `path` with its folder resolved (links and ".."), itself resolved when it exists.
std::optional<std::string> resolvedPath(const std::string& path) {
  if (auto real = platform::realPath(path)) return real;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto folder = platform::realPath(slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) return std::nullopt;
  return (*folder == "/" ? "" : *folder) + "/" + name;
}

bool pathPatternMatches(const std::string& pattern, const std::string& target) {
  std::vector<std::string> components = text::splitSkippingEmpty(pattern, '/');
  size_t fixedCount = 0;
  while (fixedCount < components.size() && !hasGlob(components[fixedCount])) ++fixedCount;
  std::string fixed;
  for (size_t i = 0; i < fixedCount; ++i) fixed += "/" + components[i];
  // The folder the pattern names, as the system reaches it: a folder behind a link on both sides
  // (macOS's /tmp is /private/tmp) still matches, a link out of it does not.
  std::optional<std::string> literal =
      fixedCount == components.size() ? resolvedPath(fixed) : platform::realPath(fixed);
  if (!literal) literal = fixed;
  std::vector<std::string> glob(components.begin() + static_cast<long>(fixedCount),
                                components.end());
  return fullMatch(globExpression(*literal == "/" ? "" : *literal, glob), target);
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
  Rule rule{RuleForm::exactTarget, std::string(text), std::string(text), std::string(text)};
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
    case ToolFamily::files: {
      auto pattern = absolutePattern(text, base);
      if (!pattern) return std::nullopt;
      rule.form = RuleForm::pathPattern;
      rule.subject = *pattern;
      rule.recorded = "/" + *pattern;
      return rule;
    }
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

std::optional<std::string> pathRefusal(const Rule& rule) {
  if (rule.subject.find_first_of("[]\\") != std::string::npos) {
    return "it holds a character class or an escape";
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

std::optional<std::string> resolvedFileTarget(const RuleRequest& request) {
  if (request.target.empty()) return std::nullopt;
  std::string path = request.target;
  if (!isAbsolute(path)) {
    if (!isAbsolute(request.cwd)) return std::nullopt;
    path = withoutTrailingSlashes(request.cwd) + "/" + path;
  }
  return resolvedPath(path);
}

bool ruleMatches(const Rule& rule, const RuleRequest& request) {
  if (rule.form == RuleForm::wholeTool) return true;
  const std::string& target = request.target;
  if (target.empty()) return false;
  switch (rule.form) {
    case RuleForm::wholeTool:
      return true;
    case RuleForm::exactCommand:
      return isPlainCommand(target) && target == rule.subject;
    case RuleForm::commandPrefix:
      return isPlainCommand(target) && startsWith(target, rule.subject) &&
             (target.size() == rule.subject.size() || target[rule.subject.size()] == ' ');
    case RuleForm::pathPattern: {
      auto resolved = resolvedFileTarget(request);
      return resolved && pathPatternMatches(rule.subject, *resolved);
    }
    case RuleForm::domain: {
      auto host = webHost(target);
      return host && *host == rule.subject;
    }
    case RuleForm::exactTarget:
      return target == rule.subject;
  }
  return false;
}

bool pathGlobMatch(const std::string& pattern, const std::string& path) {
  if (!isAbsolute(pattern)) return false;
  return fullMatch(globExpression("", text::splitSkippingEmpty(pattern, '/')), path);
}

std::optional<std::string> webHost(const std::string& url) {
  auto uri = text::uriAuthority(url);
  if (!uri || (uri->scheme != "http" && uri->scheme != "https")) return std::nullopt;
  return uri->host;
}

std::string spokenRule(const Rule& rule) {
  if (text::characterCount(rule.written) <= kSpokenRuleLimit) return rule.written;
  return std::string(text::characterPrefix(rule.written, kSpokenRuleLimit - 1)) + "\xE2\x80\xA6";
}

}  // namespace voxbell::permissions
