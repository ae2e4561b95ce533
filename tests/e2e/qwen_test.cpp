// Qwen Code through the same hook (`voxbell-hook --agent qwen-code`), on events and transcripts
// recorded from Qwen Code 0.24.4.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

constexpr const char* kAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

std::string denied(const std::string& message) {
  json out{{"hookSpecificOutput",
            {{"hookEventName", "PermissionRequest"},
             {"decision", {{"behavior", "deny"}, {"message", message}}}}}};
  return out.dump();
}

// As the terminal UI runs its hooks: the address of its messaging socket in the environment.
RunOptions qwen(const Sandbox& box, std::vector<std::string> more = {}) {
  RunOptions o;
  o.hookArgs = {"--agent", "qwen-code"};
  o.hookArgs.insert(o.hookArgs.end(), more.begin(), more.end());
  o.env["QWEN_HOME"] = box.root + "/qwen";
  o.env["QWEN_CODE_MESSAGING_SOCKET"] = box.root + "/qwen-socks/1.sock";
  return o;
}

// As a headless run (qwen -p) runs them: no socket, no terminal session registered.
RunOptions headless(const Sandbox& box, std::vector<std::string> more = {}) {
  RunOptions o = qwen(box, std::move(more));
  o.env.erase("QWEN_CODE_MESSAGING_SOCKET");
  o.unsetEnv = {"QWEN_CODE_MESSAGING_SOCKET"};
  return o;
}

RunOptions with(RunOptions a, const RunOptions& b) {
  for (const auto& [k, v] : b.env) a.env[k] = v;
  if (!b.hookProgram.empty()) a.hookProgram = b.hookProgram;
  return a;
}

// A recorded Qwen Code event moved into the sandbox, with a copy of the recorded terminal
// session's transcript as its transcript.
json qwenEvent(const std::string& event, const std::string& sid, const Sandbox& box) {
  std::string transcript = box.root + "/" + sid + ".jsonl";
  std::ofstream out(transcript);
  for (const auto& line : recordedLines("qwen/transcripts/tui-session.jsonl")) out << line;
  return sessionEvent("qwen/events/" + event, sid, box, transcript);
}

std::string shownMessage(const Exchange& e) {
  auto at = e.app.out.find("message (");
  return at == std::string::npos ? "" : e.app.out.substr(at, e.app.out.find('\n', at) - at);
}

bool shows(const Exchange& e, const std::string& text) {
  return e.app.out.find(text) != std::string::npos;
}

// The turn's end of the hook's own continuation is read out too: Qwen Code caps a run of blocks
// itself.
TEST(Qwen, TheContinuationsTurnsEndIsReadOutToo) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-stop");
  json again = qwenEvent("Stop.after-block.stop_hook_active.json", sid, box);
  Exchange more = answeredBy(box, again, "Now say goodbye twice.", qwen(box));
  EXPECT_EQ(more.hook.out, R"({"decision":"block","reason":"Now say goodbye twice."})");
  EXPECT_EQ(shownMessage(more),
            "message (completed): FINAL: you said: VOICE: please also say goodbye");
  removeSessionFiles(sid);
}

TEST(Qwen, ATurnWithoutWordsAsksNobody) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-noreply");
  json stop = qwenEvent("Stop.json", sid, box);
  stop["last_assistant_message"] = "[no response text]";
  RunResult r = box.hook(stop.dump(), qwen(box));
  EXPECT_EQ(r.out, "");
  // Qwen Code shows a hook's standard error in its chat: the run's lines go to the log file only.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(messages(loggedBy(r.pid)).back(), "Stop: finalMessage (0 chars): ");
  EXPECT_TRUE(box.inboxRecords().empty());
}

TEST(Qwen, PromptsWaitOnlyAsLongAsTheTerminalCanBeHeld) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-wait");
  struct Case {
    std::string event;
    std::vector<std::string> args;
    int seconds;
  } cases[] = {
      {"Stop.json", {}, 300},
      {"PermissionRequest.run_shell_command.json", {}, 120},
      {"PermissionRequest.ask_user_question.json", {}, 120},
      {"PermissionRequest.exit_plan_mode.json", {"--permission-wait", "30"}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    RunResult r =
        box.hook(qwenEvent(c.event, sid, box).dump(), with(qwen(box, c.args), fastSleep()));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(
        linesWith(logLines(r), "Poll timeout after " + std::to_string(c.seconds) + "s").empty());
  }
  removeSessionFiles(sid);
}

TEST(Qwen, PermissionRequestsReadAsClaudeCodesAndAreAnsweredInQwensForm) {
  struct Case {
    std::string event;
    std::string command;  // replaces the recorded one when set
    std::string answer;
    std::string decision;
    std::string shown;  // in what the app was shown
  } cases[] = {
      {"PermissionRequest.run_shell_command.json", "", "allow", kAllow,
       R"("toolName":"Bash","summary":"Run command?","details":"echo hi > out.txt")"},
      {"PermissionRequest.run_shell_command.json", "", " Use ls instead\n",
       denied("Use ls instead"), R"("context":"mock model wants to run: echo hi > out.txt")"},
      // A command that redirects is never granted "always": Yes and No only.
      {"PermissionRequest.run_shell_command.json", "", "deny",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny"},"hookEventName":"PermissionRequest"}})",
       R"("suggestions":[{"label":"Yes","behavior":"allow","tool":"Bash"},{"label":"No","behavior":"deny","tool":"Bash"}])"},
      {"PermissionRequest.run_shell_command.json", "ls -la", "always", kAllow,
       R"({"label":"Always allow exactly “ls -la”","behavior":"always","tool":"Bash","rules":[{"toolName":"Bash","ruleContent":"ls -la"}]})"},
      {"PermissionRequest.write_file.json", "", "allow", kAllow,
       R"("toolName":"Write","summary":"Write file?","details":"$LAB\/work\/notes.txt")"},
      {"PermissionRequest.edit.json", "", "No, keep hello", denied("No, keep hello"),
       R"("summary":"Edit file?","details":"$LAB\/work\/notes.txt\n\n-hello\n+goodbye")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.command + " " + c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("qwen-perm");
    json request = qwenEvent(c.event, sid, box);
    if (!c.command.empty()) request["tool_input"]["command"] = c.command;
    Exchange e = answeredBy(box, request, c.answer, qwen(box));
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_NE(shownMessage(e).find(c.shown), std::string::npos) << e.app.out;
    if (c.answer == "always") {
      // Qwen Code drops permission rules from a hook: the hook itself lets exactly that command
      // pass from now on, nothing else.
      EXPECT_EQ(box.hook(request.dump(), qwen(box)).out, kAllow);
      json other = request;
      other["tool_input"]["command"] = "ls -la /etc";
      EXPECT_EQ(box.hook(other.dump(), with(qwen(box), fastSleep())).out, "");
      // The same command run in another folder is another grant.
      json elsewhere = request;
      elsewhere["tool_input"]["directory"] = box.root + "/other";
      EXPECT_EQ(box.hook(elsewhere.dump(), with(qwen(box), fastSleep())).out, "");
    }
    removeSessionFiles(sid);
  }
}

// A bypass flag the hook wrote for a Claude Code session of the same id is never honoured here:
// this agent was never offered bypass.
TEST(Qwen, ABypassFlagIsNeverHonoured) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-bypass");
  json request = qwenEvent("PermissionRequest.run_shell_command.json", sid, box);
  expectBypassNeverHonoured(box, sid, request, with(qwen(box), fastSleep()));
}

TEST(Qwen, QuestionsAreAnsweredThroughTheMessageTheModelGets) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      {R"({"answers":[["Blue"]]})", denied("The user answered by voice:\nColor: Blue")},
      {"Blue, but darker", denied("The user answered by voice:\nColor: Blue, but darker")},
      // No answer: Qwen Code asks in its own dialog.
      {"", ""},
      {R"({"answers":[[]]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("qwen-question");
    Exchange e = answeredBy(box, qwenEvent("PermissionRequest.ask_user_question.json", sid, box),
                            c.answer, qwen(box));
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_TRUE(shows(e, R"("status":"question")")) << e.app.out;
    EXPECT_TRUE(shows(e, R"("summary":"Which color?")"));
    EXPECT_NE(shownMessage(e).find(R"({"label":"Blue","description":"Use blue."})"),
              std::string::npos)
        << e.app.out;
    removeSessionFiles(sid);
  }
}

TEST(Qwen, APlanIsReadOutAndApprovedInQwensOwnDialog) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      // No hook decision approves a plan in Qwen Code: its dialog does.
      {"approve", ""},
      {"", ""},
      {"Add a step for tests",
       denied("The user asked by voice for changes to the plan: Add a step for tests")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("qwen-plan");
    Exchange e = answeredBy(box, qwenEvent("PermissionRequest.exit_plan_mode.json", sid, box),
                            c.answer, qwen(box));
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_TRUE(shows(e, R"("summary":"Plan proposed: approve it in Qwen Code's terminal")"))
        << e.app.out;
    EXPECT_TRUE(shows(e,
                      "message (completed): # Plan\n\n- step 1: refactor the parser\n- step 2: "
                      "verify\n\nTo carry out the plan, choose \"Yes\" when Qwen Code asks "
                      "\"Would you like to proceed?\" in its terminal"))
        << e.app.out;
    removeSessionFiles(sid);
  }
}

TEST(Qwen, OnlyATypedPromptEndsTheWaitingTurnsEnd) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-typed");
  json stop = qwenEvent("Stop.json", sid, box);
  RunResult r =
      typedWhileUp(box, sid, stop, qwenEvent("UserPromptSubmit.json", sid, box), qwen(box));
  expectEndedByTypedPrompt(r, sid);
  removeSessionFiles(sid);

  // The block reason of the hook's own continuation, and a tool result sent on, are nobody's
  // typing: the turn's end still waits, and takes the app's answer.
  std::string other = uniqueSessionId("qwen-untyped");
  Running waiting = box.startHook(qwenEvent("Stop.json", other, box).dump(), qwen(box));
  ASSERT_TRUE(waitFor([&] { return announced(box, other); }));
  json continuation = qwenEvent("UserPromptSubmit.after-stop-block.json", other, box);
  json toolResult = qwenEvent("UserPromptSubmit.json", other, box);
  toolResult["prompt"] = "";
  toolResult.erase("submitted_prompt");
  EXPECT_EQ(messages(logLines(box.hook(continuation.dump(), qwen(box)))).back(),
            "A prompt nobody typed (no submitted_prompt): skipping");
  EXPECT_EQ(messages(logLines(box.hook(toolResult.dump(), qwen(box)))).back(),
            "A tool result sent on, not a typed prompt: skipping");
  Running app = box.startStandin({"--answer", "Go on.", "--count", "1", "--timeout", "20"});
  RunResult answered = finish(waiting);
  std::ignore = finish(app);
  EXPECT_EQ(answered.out, R"({"decision":"block","reason":"Go on."})") << answered.err;
  removeSessionFiles(other);
}

TEST(Qwen, TheSessionsEndWithdrawsItsPrompts) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-end");
  json request = qwenEvent("PermissionRequest.run_shell_command.json", sid, box);
  RunResult r = typedWhileUp(box, sid, request, qwenEvent("SessionEnd.json", sid, box), qwen(box));
  expectEndedByTypedPrompt(r, sid);
  EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
  removeSessionFiles(sid);
}

TEST(Qwen, HeadlessRunsAreLeftAlone) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-headless");
  json stop = qwenEvent("Stop.json", sid, box);
  stop["permission_mode"] = "auto";
  RunResult r = box.hook(stop.dump(), headless(box));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(logLines(r)).back(),
            "Exiting: unattended session (no terminal session: a headless qwen -p); "
            "VOXBELL_UNATTENDED=ask asks there too");
  EXPECT_TRUE(box.inboxRecords().empty());
  Exchange asked = answeredBy(box, stop, "Go on.", headless(box, {"--unattended", "ask"}));
  EXPECT_EQ(asked.hook.out, R"({"decision":"block","reason":"Go on."})") << asked.hook.err;
  // A terminal session with messaging switched off: it has registered itself (this test
  // process starts the hook, as Qwen Code's process does).
  ASSERT_TRUE(platform::createDirectories(box.root + "/qwen/sessions"));
  ASSERT_TRUE(platform::writeFileReplacing(
      box.root + "/qwen/sessions/" + std::to_string(::getpid()) + ".json",
      R"({"pid":)" + std::to_string(::getpid()) + R"(,"sessionId":")" + sid +
          R"(","kind":"tui"})"));
  Exchange tui = answeredBy(box, stop, "Go on.", headless(box));
  EXPECT_EQ(tui.hook.out, R"({"decision":"block","reason":"Go on."})") << tui.hook.err;
  removeSessionFiles(sid);
}

TEST(Qwen, EventsThatNeedNobodyPassAtOnce) {
  Sandbox box;
  std::string sid = uniqueSessionId("qwen-quiet");
  for (const char* event :
       {"SessionStart.startup.json", "Notification.idle_prompt.json",
        "Notification.permission_prompt.json", "Notification.auth_success.json",
        "MessageDisplay.final.json", "PreToolUse.run_shell_command.json",
        "PostToolUse.run_shell_command.json", "PostToolUse.ask_user_question.json",
        "PostToolUse.exit_plan_mode.json", "PostToolBatch.json"}) {
    SCOPED_TRACE(event);
    json e = qwenEvent(event, sid, box);
    RunResult r = box.hook(e.dump(), qwen(box));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(logLines(r)).back(), "Event " + e["hook_event_name"].get<std::string>() +
                                                " of Qwen Code needs nothing, skipping");
  }
  EXPECT_TRUE(box.inboxRecords().empty());
}

}  // namespace
}  // namespace voxbell::e2e
