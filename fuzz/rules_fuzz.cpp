// What "always" offers for a suggested rule, with the tool and rule from the input: no crash, and
// whatever the rule, what is handed to Claude Code is what the user hears: the rule whole in the
// label, within the limit, with no "*" but one final " *" or ":*" in a command rule and no
// character that cannot be heard.
#include <cstddef>
#include <cstdint>
#include <string>

#include "handlers/permission_prompt.h"
#include "permissions/rule.h"
#include "text/text.h"

namespace {

using namespace voxbell;

void checkHandedOver(const std::string& tool, const permissions::Rule& rule,
                     const std::string& label) {
  const std::string& written = rule.written;
  if (label.find(written) == std::string::npos ||
      text::characterCount(label) > permissions::kSpokenChoiceLimit ||
      text::hasInvisibleCharacter(written)) {
    __builtin_trap();
  }
  if (tool != "Bash") return;
  size_t star = written.find('*');
  bool finalStar = star + 1 == written.size() && star >= 1 &&
                   (written[star - 1] == ' ' || written[star - 1] == ':');
  if (star != std::string::npos && !finalStar) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  static const char* kTools[] = {"Bash", "Read", "WebFetch", "mcp__x"};
  std::string tool = kTools[in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 4];
  if (!in.empty()) in.erase(0, 1);
  hook::PermissionSuggestion suggestion;
  suggestion.type = "addRules";
  suggestion.behavior = "allow";
  suggestion.rules = std::vector<hook::PermissionRule>{{{"toolName", tool}, {"ruleContent", in}}};
  handlers::AlwaysRequest request{tool, "fuzz-session", {"/srv", "/home/me"}};
  handlers::AlwaysChoice choice =
      handlers::offeredAlwaysChoice(std::vector<hook::PermissionSuggestion>{suggestion}, request);
  if (choice.kind == handlers::AlwaysChoice::Kind::none) return 0;
  if (choice.kind != handlers::AlwaysChoice::Kind::rules || choice.granted.size() != 1) {
    __builtin_trap();
  }
  checkHandedOver(tool, choice.granted.front(), choice.label);
  return 0;
}
