#include "hook/output.h"

#include <gtest/gtest.h>

#include "hook/json_text.h"

namespace voxbell::hook {
namespace {

using nlohmann::json;

TEST(HookOutput, ExactBytesOfEveryDecisionInEveryForm) {
  using Kind = Decision::Kind;
  struct Case {
    const char* name;
    AnswerForm form;
    Decision decision;
    const char* bytes;  // nullptr: the form cannot carry it, nothing is printed
  } cases[] = {
      {"a turn continued: slash, quote and line break",
       blockForm,
       {Kind::continueWith, "a/b \"q\"\nnext"},
       R"({"decision":"block","reason":"a\/b \"q\"\nnext"})"},
      {"non-ASCII stays UTF-8",
       blockForm,
       {Kind::continueWith, "caf\xC3\xA9"},
       "{\"decision\":\"block\",\"reason\":\"caf\xC3\xA9\"}"},
      {"control characters are escaped",
       blockForm,
       {Kind::continueWith, std::string("a\x01\tb")},
       R"({"decision":"block","reason":"a\u0001\tb"})"},
      {"a turn's end carries no permission", blockForm, {Kind::allow}, nullptr},
      {"pre-tool-use hands the call back",
       preToolUseForm,
       {Kind::handBack},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask"}})"},
      {"pre-tool-use allow",
       preToolUseForm,
       {Kind::allow},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"},
      {"pre-tool-use allow with the input, keys sorted",
       preToolUseForm,
       {Kind::allow, std::nullopt, json{{"answers", {{"b", "2"}, {"a/", "1"}}}}},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
       R"("updatedInput":{"answers":{"a\/":"1","b":"2"}}}})"},
      {"pre-tool-use deny with its reason",
       preToolUseForm,
       {Kind::deny, "no"},
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
       R"("permissionDecisionReason":"no"}})"},
      {"allow has an empty message",
       permissionRequestForm,
       {Kind::allow},
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"deny with message",
       permissionRequestForm,
       {Kind::deny, "use make/test"},
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"use make\/test"},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"allow with its updates",
       permissionRequestForm,
       {Kind::allow, std::nullopt, json::object(), json::array()},
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"","updatedInput":{},)"
       R"("updatedPermissions":[]},"hookEventName":"PermissionRequest"}})"},
      {"a permission request does not continue a turn",
       permissionRequestForm,
       {Kind::continueWith, "x"},
       nullptr},
      {"the plain form: no empty message, no updates",
       plainPermissionRequestForm,
       {Kind::allow, "", json::object(), json::array()},
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {"the plain form keeps a message",
       plainPermissionRequestForm,
       {Kind::deny, "use make/test"},
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"use make\/test"},)"
       R"("hookEventName":"PermissionRequest"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = c.form(c.decision);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(object.has_value());
    } else {
      ASSERT_TRUE(object.has_value());
      EXPECT_EQ(hookOutputText(*object), c.bytes);
    }
  }
}

TEST(HookOutput, APermissionAnswerIsItsDecision) {
  Decision allow =
      decisionOf({PermissionDecision::allow, std::nullopt, json::array()}, json{{"plan", "p"}});
  EXPECT_EQ(allow.kind, Decision::Kind::allow);
  EXPECT_EQ(allow.updatedInput, (json{{"plan", "p"}}));
  EXPECT_EQ(allow.updatedPermissions, json::array());
  // A refusal keeps the user's words and hands nothing over.
  Decision deny = decisionOf({PermissionDecision::deny, "not now", json::array()}, json::object());
  EXPECT_EQ(deny.kind, Decision::Kind::deny);
  EXPECT_EQ(deny.message, "not now");
  EXPECT_FALSE(deny.updatedInput || deny.updatedPermissions);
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
