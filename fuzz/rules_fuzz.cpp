// Rule reading, matching and speaking with the tool, rule and target from the input (split at
// NUL bytes): no crash, and the safety properties hold whatever the rule or rules file line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "permissions/rules.h"
#include "text/text.h"

namespace {

using namespace voxbell::permissions;

// What the user hears names the rule whole, within the limit.
void checkSpoken(const Rule& rule) {
  auto label = spokenChoice("Always allow ", {rule, rule});
  if (!label) return;
  if (label->find(rule.written) == std::string::npos ||
      voxbell::text::characterCount(*label) > kSpokenChoiceLimit) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  static const char* kTools[] = {"Bash", "Read", "WebFetch", "mcp__x"};
  std::string tool = kTools[in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 4];
  if (!in.empty()) in.erase(0, 1);
  size_t nul = in.find('\0');
  std::string text = in.substr(0, nul);
  std::string target = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  // Any line of a rules file, whoever wrote it: the hook lets through only the whole tool or a
  // target equal to the line, byte for byte.
  if (matchesAutoAcceptRules({text}, tool, target) && text != "*" && target != text) {
    __builtin_trap();
  }
  auto rule = parseRule(tool, text, {"/work", "/home/me"});
  if (!rule) return 0;
  checkSpoken(*rule);
  if (refusalOf(*rule)) return 0;
  // A rule the hook keeps reads back from its line as the same rule, still grantable; one it does
  // not keep (a prefix, path pattern or domain) never lets anything through.
  auto back = parseRule(tool, rule->written);
  if (keptByHook(*rule)) {
    if (!back || back->form != rule->form || refusalOf(*back)) __builtin_trap();
  } else if (matchesAutoAcceptRules({rule->written}, tool, target)) {
    __builtin_trap();
  }
  return 0;
}
