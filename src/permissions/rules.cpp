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

}  // namespace voxbell::permissions
