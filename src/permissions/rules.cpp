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
                            std::string_view target) {
  for (const auto& line : rules) {
    if (line == "*") return true;
  }
  if (target.empty()) return false;
  for (const auto& line : rules) {
    if (line != target) continue;
    auto rule = parseRule(toolName, line);
    if (rule && keptByHook(*rule) && !refusalOf(*rule) && ruleMatches(*rule, target)) return true;
  }
  return false;
}

}  // namespace voxbell::permissions
