#include "hook/input.h"

#include <gtest/gtest.h>

#include "hook/json_text.h"

namespace voxbell::hook {
namespace {

constexpr long long kNow = 1765000000;

HookInput decodeOk(std::string_view text) {
  auto in = decodeHookInput(text, kNow);
  EXPECT_TRUE(in.has_value()) << text;
  return in.value_or(HookInput{});
}

TEST(DecodeHookInput, FailsOnlyWhenTheTopLevelIsNotAnObject) {
  for (std::string_view bad :
       {"", "[]", "null", "\"x\"", "5", "{", "{\"a\":1}x", "{\"a\":\"\xFF\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeHookInput(bad, kNow).has_value());
  }
  EXPECT_TRUE(decodeHookInput(" {} \n", kNow).has_value());
}

TEST(DecodeHookInput, DefaultsForMissingNullOrMistypedMembers) {
  for (std::string_view text :
       {"{}", R"({"session_id":null,"cwd":5,"tool_name":7,"stop_hook_active":"true"})",
        R"({"session_id":5,"stop_hook_active":1,"hook_event_name":false})"}) {
    SCOPED_TRACE(text);
    HookInput in = decodeOk(text);
    EXPECT_EQ(in.sessionId, "claude_1765000000");
    EXPECT_EQ(in.cwd, "");
    EXPECT_EQ(in.toolName, "unknown");
    EXPECT_FALSE(in.stopHookActive.has_value());
    EXPECT_FALSE(in.hookEventName.has_value());
    EXPECT_FALSE(in.toolInput.has_value());
    EXPECT_FALSE(in.permissionSuggestions.has_value());
  }
}

TEST(DecodeHookInput, ReadsEveryMember) {
  HookInput in = decodeOk(
      R"({"session_id":"s","transcript_path":"/t.jsonl","cwd":"/w","stop_hook_active":true,)"
      R"("hook_event_name":"Stop","message":"m","notification_type":"n","tool_name":"Bash",)"
      R"("tool_input":{"command":"ls","extra":[1]},"permission_mode":"plan",)"
      R"("last_assistant_message":"bye","unknown":{"deep":[1,2]}})");
  EXPECT_EQ(in.sessionId, "s");
  EXPECT_EQ(in.transcriptPath, "/t.jsonl");
  EXPECT_EQ(in.cwd, "/w");
  EXPECT_EQ(in.stopHookActive, true);
  EXPECT_EQ(in.hookEventName, "Stop");
  EXPECT_EQ(in.message, "m");
  EXPECT_EQ(in.notificationType, "n");
  EXPECT_EQ(in.toolName, "Bash");
  ASSERT_TRUE(in.toolInput.has_value());
  EXPECT_EQ(in.toolInput->command, "ls");
  EXPECT_EQ(in.permissionMode, "plan");
  EXPECT_EQ(in.lastAssistantMessage, "bye");
  ASSERT_TRUE(in.rawToolInput.has_value());
  EXPECT_EQ(toJsonText(*in.rawToolInput), R"({"command":"ls","extra":[1]})");
}

TEST(DecodeHookInput, ToolInputIsAllOrNothing) {
  struct Case {
    const char* toolInput;
    bool decodes;
  } cases[] = {
      {R"({"command":"ls","file_path":"/a"})", true},
      {R"({"command":"ls","content":["x"]})", false},
      {R"({"command":null,"content":null})", true},
      {R"({"questions":[{"question":"Q?"}]})", false},
      {R"({"questions":[{"question":"Q?","options":[{"label":"A","description":3}]}]})", false},
      {R"({"questions":[{"question":"Q?","options":[],"header":null,"multiSelect":true}]})", true},
      {R"({"answers":{"Q?":1}})", false},
      {R"({"answers":{"Q?":"A"}})", true},
      {R"({"multiSelect":"true"})", false},
      {R"("not an object")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolInput);
    HookInput in = decodeOk(std::string(R"({"cwd":"/w","tool_input":)") + c.toolInput + "}");
    EXPECT_EQ(in.toolInput.has_value(), c.decodes);
    EXPECT_EQ(in.cwd, "/w");  // the rest of the event is unaffected
  }
}

TEST(DecodeHookInput, PermissionSuggestionsAreAllOrNothing) {
  HookInput bad =
      decodeOk(R"({"permission_suggestions":[{"type":"addRules","rules":[{"ruleContent":"a"}]},)"
               R"({"type":"addRules","rules":[{"toolName":"Bash","ruleContent":5}]}]})");
  EXPECT_FALSE(bad.permissionSuggestions.has_value());

  // Real suggestions from Claude Code: unknown members are ignored.
  HookInput good = decodeOk(
      R"({"permission_suggestions":[{"type":"addDirectories","directories":["/tmp/ccrun/ws"],)"
      R"("destination":"session"},{"type":"setMode","mode":"acceptEdits","destination":"session"},)"
      R"({"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"make build *"}],)"
      R"("behavior":"allow","destination":"localSettings"}]})");
  ASSERT_TRUE(good.permissionSuggestions.has_value());
  ASSERT_EQ(good.permissionSuggestions->size(), 3u);
  EXPECT_EQ((*good.permissionSuggestions)[1].type, "setMode");
  EXPECT_FALSE((*good.permissionSuggestions)[1].rules.has_value());
  const auto& rules = (*good.permissionSuggestions)[2].rules;
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ((*rules)[0], (PermissionRule{{"ruleContent", "make build *"}, {"toolName", "Bash"}}));
  EXPECT_EQ((*good.permissionSuggestions)[2].behavior, "allow");
}

TEST(ElicitationQuestions, PrefersTheListThenTheSingleQuestion) {
  ToolInputData listAndSingle = *decodeToolInput(nlohmann::json::parse(
      R"({"questions":[{"question":"A?","options":[{"label":"x"}]}],"question":"B?"})"));
  ASSERT_TRUE(elicitationQuestions(listAndSingle).has_value());
  EXPECT_EQ(elicitationQuestions(listAndSingle)->at(0).question, "A?");

  ToolInputData emptyList =
      *decodeToolInput(nlohmann::json::parse(R"({"questions":[],"question":"B?"})"));
  auto single = elicitationQuestions(emptyList);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ(single->at(0).question, "B?");
  EXPECT_TRUE(single->at(0).options.empty());
  EXPECT_FALSE(single->at(0).header.has_value());
  EXPECT_FALSE(single->at(0).multiSelect.has_value());

  ToolInputData emptyQuestion = *decodeToolInput(nlohmann::json::parse(R"({"question":""})"));
  EXPECT_FALSE(elicitationQuestions(emptyQuestion).has_value());
}

TEST(ElicitationQuestions, EncodeInFixedOrderLeavingOutAbsentMembers) {
  ElicitationQuestion bare{"Q/1?", std::nullopt, {{"A", std::nullopt}}, std::nullopt};
  EXPECT_EQ(toJsonText(encodeElicitationQuestion(bare)),
            R"({"question":"Q\/1?","options":[{"label":"A"}]})");
  ElicitationQuestion full{"Q?", "H", {{"A", "d"}, {"B", std::nullopt}}, false};
  EXPECT_EQ(toJsonText(encodeElicitationQuestion(full)),
            R"({"question":"Q?","header":"H","options":[{"label":"A","description":"d"},)"
            R"({"label":"B"}],"multiSelect":false})");
}

TEST(DecodeHookInput, SurvivesHostileInput) {
  std::string deep = R"({"x":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  EXPECT_TRUE(decodeHookInput(deep, kNow).has_value());
  std::string deepToolInput = R"({"tool_input":{"command":"ls","x":)" + std::string(100000, '[') +
                              std::string(100000, ']') + "}}";
  HookInput in = decodeOk(deepToolInput);
  EXPECT_EQ(in.toolInput->command, "ls");
  EXPECT_FALSE(in.rawToolInput.has_value());
  // What is kept of the event as received may be copied: a member nested too deeply is left out.
  HookInput copied = in;
  EXPECT_FALSE(copied.event.contains("tool_input"));
  // JSON numbers beyond the range of a double are refused by the parser, cleanly.
  EXPECT_FALSE(decodeHookInput(R"({"n":)" + std::string(10000, '9') + "}", kNow).has_value());
  EXPECT_EQ(decodeOk(R"({"n":0.)" + std::string(10000, '9') + "}").toolName, "unknown");
  EXPECT_EQ(decodeOk(R"({"session_id":"a","session_id":"b"})").sessionId, "b");
}

}  // namespace
}  // namespace voxbell::hook
