// The answer parsing of questions, plans and permissions.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "handlers/permission_response.h"
#include "handlers/plan.h"
#include "handlers/question.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string response(reinterpret_cast<const char*>(data), size);
  if (!voxbell::text::isValidUtf8(response)) return 0;  // the exchange only returns UTF-8
  using namespace voxbell;
  std::vector<hook::ElicitationQuestion> questions{{"Q1?", std::nullopt, {}, std::nullopt},
                                                   {"Q2?", std::nullopt, {}, std::nullopt}};
  auto answers = handlers::answersMap(questions, response);
  if (answers.size() > questions.size()) __builtin_trap();
  // The answers said back in a refusal, and a read-out plan's changes: the user's own words.
  if (auto said = handlers::spokenAnswers(questions, response);
      said && !said->starts_with("The user answered by voice:")) {
    __builtin_trap();
  }
  if (auto changes = handlers::planChanges(response);
      changes && (changes->empty() || response.find(*changes) == std::string::npos)) {
    __builtin_trap();
  }
  auto plan = handlers::resolveExitPlanModeResponse(response);
  if (plan.behavior != hook::PermissionDecision::allow &&
      plan.behavior != hook::PermissionDecision::deny) {
    __builtin_trap();
  }
  // "always" and "bypass" write session files and log lines: kept out of a run of millions.
  std::string word = text::toLower(text::trimWhitespaceAndNewlines(response));
  if (word == "always" || word == "bypass") return 0;
  static const std::string scratch = [] {
    char tmpl[] = "/tmp/voxbell-fuzz-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  auto decision = handlers::resolvePermissionDecisionFromResponse(response, "fuzz", "Bash",
                                                                  std::nullopt, {}, scratch);
  if (decision.behavior != hook::PermissionDecision::allow &&
      decision.behavior != hook::PermissionDecision::deny) {
    __builtin_trap();
  }
  return 0;
}
