// Multiple-choice questions and plan approval by voice, with the outputs Claude Code accepts.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

constexpr const char* kQuestions =
    R"("questions":[{"header":"Colors","multiSelect":true,"options":[{"description":"A warm red",)"
    R"("label":"Red"},{"description":"A calm blue","label":"Blue"},{"description":"A fresh green",)"
    R"("label":"Green"}],"question":"Which colors should the widget\/button use?"},{"header":"Size",)"
    R"("multiSelect":false,"options":[{"description":"Compact","label":"Small"},{"description":)"
    R"("Roomy","label":"Large"}],"question":"Which size should it be?"}])";

std::string allowWith(const std::string& answers) {
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
         R"("updatedInput":{"answers":)" +
         answers + "," + kQuestions + "}}}";
}

constexpr const char* kAsk =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask"}})";

TEST(Question, AnswersReachTheToolWithItsQuestions) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      {R"({"answers":[["Red","Blue"],["Small"]]})",
       allowWith(R"({"Which colors should the widget\/button use?":"Red, Blue",)"
                 R"("Which size should it be?":"Small"})")},
      {"Blue\n", allowWith(R"({"Which colors should the widget\/button use?":"Blue"})")},
      // A byte-order mark first (as some systems write text) is no part of the answer.
      {"\xEF\xBB\xBF"
       R"({"answers":[["Red"],["Small"]]})",
       allowWith(R"({"Which colors should the widget\/button use?":"Red",)"
                 R"("Which size should it be?":"Small"})")},
      {"", kAsk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("question");
    Exchange a = answeredBy(
        box, sessionEvent("events/pre-tool-use-ask-user-question.json", sid, box), c.answer);
    EXPECT_EQ(a.hook.exitStatus, 0);
    EXPECT_EQ(a.hook.out, c.decision) << a.hook.err;
    EXPECT_NE(a.app.out.find(R"("summary":"Which colors should the widget\/button use?")"),
              std::string::npos)
        << a.app.out;
    EXPECT_NE(a.app.out.find("message (question): {\"questions\":[{\"question\":\"Which colors"),
              std::string::npos)
        << a.app.out;
    EXPECT_FALSE(linesWith(a.hook.err, "PreToolUse AskUserQuestion: 2 question(s)").empty());
  }
}

TEST(Question, TimeOutHandsTheQuestionBack) {
  Sandbox box;
  RunResult r = box.hook(sessionEvent("events/pre-tool-use-ask-user-question.json",
                                      uniqueSessionId("question-timeout"), box)
                             .dump(),
                         fastSleep());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kAsk);
}

TEST(Question, PermissionRequestApprovesOnlyAnsweredQuestions) {
  Sandbox box;
  json event = fixtureEvent("permission-request-ask-user-question.json");
  event["session_id"] = uniqueSessionId("question-permission");
  RunResult unanswered = box.hook(event.dump());
  EXPECT_EQ(unanswered.out, "");
  EXPECT_EQ(messages(unanswered.err).back(),
            "Letting AskUserQuestion pass through to TUI (no answers)");

  event["tool_input"]["answers"] = {{"Which size should it be?", "Small"}};
  RunResult answered = box.hook(event.dump());
  EXPECT_EQ(answered.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"",)"
                          R"("updatedInput":{"answers":{"Which size should it be?":"Small"},)" +
                              std::string(kQuestions) +
                              R"(}},"hookEventName":"PermissionRequest"}})");
  EXPECT_EQ(*(messages(answered.err).end() - 2),
            "AskUserQuestion: auto-approving (answers already provided by PreToolUse hook)");
}

// A plan-mode session in the sandbox: Claude Code's transcript (naming the plan's slug) and plan.
json planEvent(const std::string& sid, const Sandbox& box, bool withPlan) {
  if (!withPlan) return sessionEvent("events/permission-request-exit-plan-mode.json", sid, box);
  std::filesystem::copy(fixturePath("home-claude"), box.home() + "/.claude",
                        std::filesystem::copy_options::recursive);
  return sessionEvent(
      "events/permission-request-exit-plan-mode.json", sid, box,
      box.home() + "/.claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl");
}

TEST(Plan, ApprovedOrSentBackByVoice) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      {R"({"answers":[["allow"]]})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"","updatedInput":)"
       R"({"plan":"# Plan: hello world\n\n## Context\nThe user wants a hello world program.\n\n)"
       R"(## Steps\n1. Create hello.c printing \"Hello, world\/plan\".\n2. Build it with cc.\n\n)"
       R"(## Verification\nRun .\/hello and compare the output.\n","planFilePath":"\/tmp\/ccrun\/)"
       R"(home\/.claude\/plans\/plan-a-hello-world-recursive-quilt.md"}},)"
       R"("hookEventName":"PermissionRequest"}})"},
      {R"({"answers":[["Split the build step in two."]]})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Split the build step in )"
       R"(two."},"hookEventName":"PermissionRequest"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    Exchange a = answeredBy(box, planEvent(uniqueSessionId("plan"), box, true), c.answer);
    EXPECT_EQ(a.hook.exitStatus, 0);
    EXPECT_EQ(a.hook.out, c.decision) << a.hook.err;
    // The app saw the fixed question with the plan as context.
    EXPECT_NE(a.app.out.find(R"("question":"Approve this implementation plan?","header":"Plan")"),
              std::string::npos)
        << a.app.out;
    EXPECT_NE(a.app.out.find(R"("context":"# Plan: hello world)"), std::string::npos);
    EXPECT_FALSE(linesWith(a.hook.err, "ExitPlanMode: found plan (").empty()) << a.hook.err;
  }
}

TEST(Plan, WithoutAPlanFileOrAnAnswer) {
  Sandbox box;
  Exchange a = answeredBy(box, planEvent(uniqueSessionId("plan-none"), box, false), "");
  EXPECT_EQ(a.hook.out, "");
  EXPECT_EQ(a.app.out.find("\"context\""), std::string::npos) << a.app.out;
  EXPECT_FALSE(linesWith(a.hook.err, "ExitPlanMode: no plan file found").empty());
  EXPECT_EQ(messages(a.hook.err).back(), "ExitPlanMode: no response, yielding to TUI");

  RunResult timedOut =
      box.hook(planEvent(uniqueSessionId("plan-timeout"), box, false).dump(), fastSleep());
  EXPECT_EQ(timedOut.exitStatus, 0);
  EXPECT_EQ(timedOut.out, "");
}

}  // namespace
}  // namespace voxbell::e2e
