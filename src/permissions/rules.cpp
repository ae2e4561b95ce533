#include "permissions/rules.h"

namespace voxbell::permissions {

namespace {

std::optional<std::string> member(const hook::PermissionRule& rule, std::string_view key) {
  for (const auto& [k, value] : rule) {
    if (k == key) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string ruleContent(const hook::PermissionRule& rule) {
  return member(rule, "ruleContent").value_or("");
}

std::optional<std::string> ruleToolName(const hook::PermissionRule& rule) {
  return member(rule, "toolName");
}

bool matchesAutoAcceptRules(const std::vector<std::string>& rules, std::string_view toolName,
                            const RuleRequest& request) {
  for (const auto& line : rules) {
    if (line == "*") return true;
  }
  if (request.target.empty()) return false;
  for (const auto& line : rules) {
    auto rule = parseRule(toolName, line);
    if (rule && !refusalOf(*rule) && ruleMatches(*rule, request)) return true;
  }
  return false;
}

}  // namespace voxbell::permissions
