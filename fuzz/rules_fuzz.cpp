// Rule reading and matching with the tool, rule and target from the input (split at NUL bytes):
// no crash, no super-linear time, and the safety properties hold whatever the rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "permissions/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace voxbell::permissions;
  std::string in(reinterpret_cast<const char*>(data), size);
  static const char* kTools[] = {"Bash", "Read", "WebFetch", "mcp__x"};
  std::string tool = kTools[in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 4];
  if (!in.empty()) in.erase(0, 1);
  size_t nul = in.find('\0');
  std::string text = in.substr(0, nul);
  std::string target = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  std::ignore = pathGlobMatch(text, target);
  std::ignore = webHost(target);
  auto rule = parseRule(tool, text, {"/work", "/home/me"});
  if (!rule) return 0;
  std::ignore = spokenRule(*rule);
  // A refused rule is never recorded, so it can never match anything.
  if (refusalOf(*rule)) return 0;
  // What is recorded reads back as a rule that may be recorded (a relative pattern comes back
  // anchored at its folder).
  auto recorded = parseRule(tool, rule->recorded);
  if (!recorded || refusalOf(*recorded)) __builtin_trap();
  bool match = matchesAutoAcceptRules({rule->recorded}, tool, {target, "/work"});
  if (!match || rule->form == RuleForm::wholeTool) return 0;
  if (tool == "Bash") {
    // A command rule lets only a plain command through, and only at a word boundary.
    if (target.find_first_of(";&|<>`\n\r") != std::string::npos ||
        target.find("$(") != std::string::npos || target.find("..") != std::string::npos) {
      __builtin_trap();
    }
    if (target.size() > rule->subject.size() && target[rule->subject.size()] != ' ') {
      __builtin_trap();
    }
  }
  return 0;
}
