// Permission requests answered by voice, and the session memory that "always" and "bypass" leave.
#include <gtest/gtest.h>

#include "harness.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

constexpr const char* kAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},"hookEventName":"PermissionRequest"}})";

// The allow that also hands Claude Code one of its modes for the session.
std::string allowWithMode(const std::string& mode) {
  return R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"",)"
         R"("updatedPermissions":[{"destination":"session","mode":")" +
         mode + R"(","type":"setMode"}]},"hookEventName":"PermissionRequest"}})";
}

std::string denyWith(const std::string& message) {
  return R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":")" + message +
         R"("},"hookEventName":"PermissionRequest"}})";
}

json bashRequest(const std::string& sid, const Sandbox& box, const std::string& command,
                 const std::string& rule) {
  json event = sessionEvent("events/permission-request-bash-make.json", sid, box);
  event["tool_input"]["command"] = command;
  event["permission_suggestions"][0]["rules"][0]["ruleContent"] = rule;
  return event;
}

TEST(Permission, AnswersBecomeDecisions) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      {"allow", kAllow},
      {" Deny\n", denyWith("")},
      {" Use the Makefile target in src/FooBar\n",
       denyWith(R"(Use the Makefile target in src\/FooBar)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("perm");
    Exchange a = answeredBy(box, bashRequest(sid, box, "make build", "make build *"), c.answer);
    EXPECT_EQ(a.hook.exitStatus, 0);
    EXPECT_EQ(a.hook.out, c.decision) << a.hook.err;
    // The app was shown the command and the four choices, the rule choice from the suggestion.
    EXPECT_NE(a.app.out.find(R"("summary":"Run command?")"), std::string::npos) << a.app.out;
    EXPECT_NE(a.app.out.find(R"("details":"make build")"), std::string::npos) << a.app.out;
    EXPECT_NE(a.app.out.find(R"("label":"Always allow “make build *”")"), std::string::npos);
    removeSessionFiles(sid);
  }
}

TEST(Permission, BypassLetsEveryLaterRequestPass) {
  Sandbox box;
  std::string sid = uniqueSessionId("perm-bypass");
  Exchange first = answeredBy(box, bashRequest(sid, box, "make build", "make build *"), "bypass");
  // Claude Code takes the mode only in a session started with a permission-skipping flag; the
  // hook's flag covers the rest.
  EXPECT_EQ(first.hook.out, allowWithMode("bypassPermissions"));
  // The log says what was decided, and what the agent was told.
  EXPECT_EQ(messages(first.hook.err).back(), "Decision printed: " + first.hook.out);
  EXPECT_EQ(*(messages(first.hook.err).end() - 2),
            "Bypass-perms mode enabled (word-match) for session=" + sid);
  json write = {{"session_id", sid},
                {"hook_event_name", "PermissionRequest"},
                {"tool_name", "Write"},
                {"cwd", box.home()},
                {"tool_input", {{"file_path", "/etc/hosts"}, {"content", "x"}}}};
  RunResult later = box.hook(write.dump());
  EXPECT_EQ(later.out, kAllow);
  EXPECT_EQ(*(messages(later.err).end() - 2),
            "Bypass-perms mode active for session=" + sid + ", auto-allowing Write");
  removeSessionFiles(sid);
}

// "Accept edits" is Claude Code's own mode, with its own limits: handed to it, kept by nobody else,
// so a later request that still reaches the hook is put to the user.
TEST(Permission, SetModeSuggestionHandsClaudeCodeItsAcceptEditsMode) {
  Sandbox box;
  std::string sid = uniqueSessionId("perm-setmode");
  json event = fixtureEvent("permission-request-bash-touch.json");
  event["session_id"] = sid;
  event["cwd"] = box.home();
  event.erase("transcript_path");
  Exchange first = answeredBy(box, event, "always");
  EXPECT_EQ(first.hook.out, allowWithMode("acceptEdits"));
  EXPECT_NE(first.app.out.find(R"("label":"Allow all edits this session","behavior":"always")"),
            std::string::npos)
      << first.app.out;
  event["tool_input"]["command"] = "rm -rf build";
  RunResult later = box.hook(event.dump(), fastSleep());
  EXPECT_EQ(later.out, "") << later.err;
  removeSessionFiles(sid);
}

TEST(Permission, NoAnswerPrintsNothing) {
  Sandbox box;
  std::string sid = uniqueSessionId("perm-none");
  Exchange empty = answeredBy(box, bashRequest(sid, box, "make build", "make build *"), "");
  EXPECT_EQ(empty.hook.exitStatus, 0);
  EXPECT_EQ(empty.hook.out, "");
  RunResult timedOut = box.hook(bashRequest(sid, box, "make build", "x").dump(), fastSleep());
  EXPECT_EQ(timedOut.exitStatus, 0);
  EXPECT_EQ(timedOut.out, "");
  EXPECT_FALSE(linesWith(timedOut.err, "Poll timeout after 1800s").empty());
  removeSessionFiles(sid);
}

}  // namespace
}  // namespace voxbell::e2e
