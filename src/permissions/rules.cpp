#include "permissions/rules.h"

#include <re2/re2.h>

#include <boost/url/parse.hpp>
#include <utility>

namespace voxbell::permissions {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The text a prefix rule stands for, and whether Claude Code's wildcard ending (" *" or ":*")
// was set aside to get it.
std::pair<std::string_view, bool> prefixOf(std::string_view rule) {
  if (rule.size() >= 2 && rule.back() == '*' &&
      (rule[rule.size() - 2] == ' ' || rule[rule.size() - 2] == ':')) {
    return {rule.substr(0, rule.size() - 2), true};
  }
  return {rule, false};
}

}  // namespace

std::string ruleContent(const hook::PermissionRule& rule) {
  for (const auto& [key, value] : rule) {
    if (key == "ruleContent") return value;
  }
  return {};
}

bool isRecordableRuleContent(std::string_view content) {
  if (content.find_first_of("\n\r") != std::string_view::npos) return false;
  std::string_view prefix = prefixOf(content).first;
  for (char c : prefix) {
    if (c != '*' && !isBlank(c)) return true;
  }
  return false;
}

std::optional<std::string> urlHost(const std::string& target) {
  auto parsed = boost::urls::parse_uri(target);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  try {
    std::string host = parsed->host();
    if (host.empty()) return std::nullopt;
    return host;
  } catch (...) {
    return std::nullopt;
  }
}

bool chainsAnotherCommand(std::string_view target, size_t from) {
  for (size_t i = from; i < target.size(); ++i) {
    char c = target[i];
    char before = i > 0 ? target[i - 1] : '\0';
    char after = i + 1 < target.size() ? target[i + 1] : '\0';
    switch (c) {
      case ';':
      case '|':
      case '\n':
      case '\r':
      case '`':
        return true;
      case '&':
        // Part of a redirection (2>&1, <&3, &>file), not a separator.
        if (before == '>' || before == '<' || after == '>') continue;
        return true;
      case '(':
        if (before == '$' || before == '<' || before == '>') return true;
        continue;
      default:
        continue;
    }
  }
  return false;
}

bool climbsOutOfFolder(std::string_view target) {
  return target == ".." || target.substr(0, 3) == "../" ||
         target.find("/../") != std::string_view::npos ||
         (target.size() >= 3 && target.substr(target.size() - 3) == "/..");
}

bool globMatch(const std::string& pattern, const std::string& path) {
  // One character other than a line break, as "." reads in the rule language.
  static constexpr std::string_view kAnyButLineBreak =
      "[^\\x{0A}-\\x{0D}\\x{85}\\x{2028}\\x{2029}]";
  static constexpr std::string_view kSpecial = ".+^${}()|[]\\";
  std::string expression;
  expression.reserve(pattern.size() * 2);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      expression += kAnyButLineBreak;
      expression += '*';
      ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == '/') ++i;
    } else if (c == '*') {
      expression += "[^/]*";
    } else if (c == '?') {
      expression += kAnyButLineBreak;
    } else if (kSpecial.find(c) != std::string_view::npos) {
      expression += '\\';
      expression += c;
    } else {
      expression += c;
    }
  }
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(expression, options);
  if (!re.ok()) return false;
  return RE2::FullMatch(path, re);
}

bool matchesAutoAcceptRules(const std::vector<std::string>& rules, const std::string& target) {
  for (const auto& rule : rules) {
    if (rule == "*") return true;
  }
  if (target.empty()) return false;
  bool climbs = climbsOutOfFolder(target);
  for (const auto& rule : rules) {
    if (rule.rfind("domain:", 0) == 0) {
      auto host = urlHost(target);
      if (host && *host == rule.substr(7)) return true;
    } else if (rule.rfind("//", 0) == 0) {
      if (!climbs && globMatch(rule.substr(1), target)) return true;
    } else if (!climbs) {
      auto [prefix, wildcardEnding] = prefixOf(rule);
      if (prefix.empty() || target.compare(0, prefix.size(), prefix) != 0) continue;
      // Only at a word boundary: "sh" is not "shred", nor "npm test" "npm tests".
      size_t end = prefix.size();
      bool boundary =
          end == target.size() || (wildcardEnding ? target[end] == ' ' : isBlank(target[end]));
      if (boundary && !chainsAnotherCommand(target, end)) return true;
    }
  }
  return false;
}

}  // namespace voxbell::permissions
