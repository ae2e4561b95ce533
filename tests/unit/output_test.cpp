#include "hook/output.h"

#include <gtest/gtest.h>

#include "hook/json_text.h"

namespace voxbell::hook {
namespace {

using nlohmann::json;
using Answers = std::map<std::string, std::string>;

TEST(HookOutput, ExactBytesOfEveryDecision) {
  struct Case {
    const char* name;
    json object;
    const char* bytes;
  } cases[] = {
      {"stop with slash, quote and line break", stopHookDecision("a/b \"q\"\nnext"),
       R"({"decision":"block","reason":"a\/b \"q\"\nnext"})"},
      {"stop keeps non-ASCII as UTF-8", stopHookDecision("caf\xC3\xA9"),
       "{\"decision\":\"block\",\"reason\":\"caf\xC3\xA9\"}"},
      {"pre-tool-use ask ignores answers",
       preToolUseDecision(PreToolUseDecision::ask, Answers{{"Q", "A"}}),
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask"}})"},
      {"pre-tool-use allow without answers",
       preToolUseDecision(PreToolUseDecision::allow, std::nullopt),
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"},
      {"pre-tool-use allow with empty answers",
       preToolUseDecision(PreToolUseDecision::allow, Answers{}),
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
       R"("updatedInput":{"answers":{}}}})"},
      {"answers sorted by key",
       preToolUseDecision(PreToolUseDecision::allow, Answers{{"b", "2"}, {"a/", "1"}}),
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
       R"("updatedInput":{"answers":{"a\/":"1","b":"2"}}}})"},
      {"allow has an empty message",
       permissionDecision(DecisionForm::withUpdates,
                          PermissionResponse{PermissionDecision::allow, std::nullopt}),
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"deny with message",
       permissionDecision(DecisionForm::withUpdates,
                          PermissionResponse{PermissionDecision::deny, "use make/test"}),
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"use make\/test"},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"the plain form: no empty message, no updates",
       permissionDecision(DecisionForm::plain,
                          PermissionResponse{PermissionDecision::allow, "", json::array()},
                          json::object()),
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"the plain form keeps a message",
       permissionDecision(DecisionForm::plain,
                          PermissionResponse{PermissionDecision::deny, "use make/test"}),
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"use make\/test"},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"control characters are escaped", stopHookDecision(std::string("a\x01\tb")),
       R"({"decision":"block","reason":"a\u0001\tb"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hookOutputText(c.object), c.bytes);
  }
}

TEST(HookOutput, RefusesValuesTooDeepToWriteSafely) {
  json deep = json::array();
  json* cursor = &deep;
  for (int i = 0; i < 100000; ++i) {
    cursor->push_back(json::array());
    cursor = &cursor->back();
  }
  EXPECT_FALSE(isWithinWriteDepth(deep));
  EXPECT_FALSE(hookOutputText(deep).has_value());
}

}  // namespace
}  // namespace voxbell::hook
