// Rule matching with rule and target from the input (split at the first NUL byte): no crash, no
// super-linear time, and the safety properties hold whatever the rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "permissions/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string rule = in.substr(0, nul);
  std::string target = nul == std::string::npos ? std::string() : in.substr(nul + 1);
  using namespace voxbell::permissions;
  std::ignore = globMatch(rule, target);
  std::ignore = urlHost(target);
  bool match = matchesAutoAcceptRules({rule}, target);
  if (match && rule != "*" && rule.rfind("domain:", 0) != 0) {
    // A path or prefix rule never lets a climbing target through; a prefix rule never a chained
    // command, nor a target that goes on inside the rule's last word.
    if (climbsOutOfFolder(target)) __builtin_trap();
    if (rule.rfind("//", 0) != 0) {
      size_t end = rule.size();
      if (end >= 2 && rule[end - 1] == '*' && (rule[end - 2] == ' ' || rule[end - 2] == ':')) {
        end -= 2;
      }
      if (chainsAnotherCommand(target, end)) __builtin_trap();
      if (target.size() > end && target[end] != ' ' && target[end] != '\t' && target[end] != '\v' &&
          target[end] != '\f') {
        __builtin_trap();
      }
    }
  }
  return 0;
}
