// GitHub Copilot CLI through the same hook (`voxbell-hook --agent copilot-cli --event NAME`), on
// events and an events file recorded from Copilot CLI 1.0.102: what is its own (the reply read
// from its events file, a cancel written there, questions and plans answered by a refusal, its
// decision forms, its scripted runs and subagents).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

// The recorded terminal session's events file: its first turn's end (after the turn that said
// "hello stop block"), and the one that followed the hook's continuation.
constexpr long long kFirstStop = 1797598199646;
constexpr size_t kFirstStopLine = 42;  // 1-based: the hook's own "hook.start" line
constexpr long long kSecondStop = 1797598201470;
constexpr size_t kSecondStopLine = 53;

// As the terminal UI runs its hooks: the loader's process id in the environment, the event named
// by the registration.
RunOptions copilot(const Sandbox& box, const std::string& event,
                   std::vector<std::string> more = {}) {
  RunOptions o;
  o.hookArgs = {"--agent", "copilot-cli", "--event", event};
  o.hookArgs.insert(o.hookArgs.end(), more.begin(), more.end());
  o.env["COPILOT_HOME"] = box.root + "/copilot";
  o.env["COPILOT_LOADER_PID"] = std::to_string(::getppid());
  return o;
}

RunOptions with(RunOptions a, const RunOptions& b) {
  for (const auto& [k, v] : b.env) a.env[k] = v;
  if (!b.hookProgram.empty()) a.hookProgram = b.hookProgram;
  return a;
}

// The session's events file in the sandbox's Copilot folder, holding the recorded lines
// [0, lines).
std::string eventsFile(const Sandbox& box, const std::string& sid, size_t lines) {
  std::string dir = box.root + "/copilot/session-state/" + sid;
  EXPECT_TRUE(platform::createDirectories(dir));
  std::string path = dir + "/events.jsonl";
  std::ofstream out(path);
  auto recorded = recordedLines("copilot/transcripts/tui-session.events.jsonl");
  for (size_t i = 0; i < lines && i < recorded.size(); ++i) out << recorded[i];
  return path;
}

// A recorded event moved into the sandbox: session `sid`, its folder the sandbox's home.
json copilotEvent(const std::string& name, const std::string& sid, const Sandbox& box) {
  json event = fixtureJson("copilot/events/" + name);
  event["sessionId"] = sid;
  event["cwd"] = box.home();
  event.erase("transcriptPath");
  return event;
}

json stopEvent(const std::string& sid, const Sandbox& box, const std::string& events,
               long long timestamp) {
  json stop = copilotEvent("agentStop.json", sid, box);
  stop["transcriptPath"] = events;
  stop["timestamp"] = timestamp;
  return stop;
}

std::string shownMessage(const Exchange& e) {
  auto at = e.app.out.find("message (");
  return at == std::string::npos ? "" : e.app.out.substr(at, e.app.out.find('\n', at) - at);
}

bool shows(const Exchange& e, const std::string& text) {
  return e.app.out.find(text) != std::string::npos;
}

std::string refused(const std::string& reason) {
  return json{{"permissionDecision", "deny"}, {"permissionDecisionReason", reason}}.dump();
}

TEST(Copilot, ATurnsReplyIsReadFromItsEventsFileBeforeItsOwnLine) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-stop");
  std::string events = eventsFile(box, sid, kFirstStopLine);
  Exchange e = answeredBy(box, stopEvent(sid, box, events, kFirstStop), "Also say goodbye.",
                          copilot(box, "agentStop"));
  EXPECT_EQ(e.hook.out, R"({"decision":"block","reason":"Also say goodbye."})") << e.hook.err;
  EXPECT_TRUE(shows(e, R"("agent":"copilot-cli")")) << e.app.out;
  EXPECT_EQ(shownMessage(e), "message (completed): FINAL: you said: hello stop block");
  // The turn the hook's own answer started ends with a reply of its own.
  events = eventsFile(box, sid, kSecondStopLine);
  Exchange next =
      answeredBy(box, stopEvent(sid, box, events, kSecondStop), "", copilot(box, "agentStop"));
  EXPECT_EQ(next.hook.out, "");
  EXPECT_EQ(shownMessage(next), "message (completed): FINAL: you said: VOICE: also say goodbye");
  removeSessionFiles(sid);
}

// Copilot starts the hook before it has written the turn's last lines: the hook waits for its
// own line, and never reads out the turn before.
TEST(Copilot, AReplyWrittenAfterTheHookStartedIsTheOneReadOut) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-late");
  auto recorded = recordedLines("copilot/transcripts/tui-session.events.jsonl");
  size_t turnStart = 0;  // the "user.message" of the turn that ends
  for (size_t i = 0; i < kFirstStopLine; ++i) {
    if (recorded[i].find("\"user.message\"") != std::string::npos) turnStart = i;
  }
  std::string events = eventsFile(box, sid, turnStart);
  Running app = box.startStandin({"--answer", "", "--count", "1", "--timeout", "20"});
  Running hook =
      box.startHook(stopEvent(sid, box, events, kFirstStop).dump(), copilot(box, "agentStop"));
  ::usleep(300 * 1000);
  for (size_t i = turnStart; i < kFirstStopLine; ++i) append(events, recorded[i]);
  RunResult r = finish(hook);
  RunResult shown = finish(app);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(shown.out.find("message (completed): FINAL: you said: hello stop block"),
            std::string::npos)
      << shown.out << logLines(r);
  removeSessionFiles(sid);
}

// Its file writes, creations too, come as edits with a diff of the change.
TEST(Copilot, AFileRequestShowsCopilotsDiff) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-edit");
  Exchange e = answeredBy(box, copilotEvent("permissionRequest.create.json", sid, box), "allow",
                          copilot(box, "permissionRequest"));
  EXPECT_EQ(e.hook.out, R"({"behavior":"allow"})") << e.hook.err;
  EXPECT_NE(shownMessage(e).find(
                R"("summary":"Edit file?","details":"$LAB\/work\/made.txt\n\ndiff --git)"),
            std::string::npos)
      << e.app.out;
  removeSessionFiles(sid);
}

// Copilot takes no rules from a hook: "always" is exactly the command, kept by the hook.
TEST(Copilot, AlwaysIsExactlyTheCommand) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-always");
  json request = copilotEvent("permissionRequest.bash.json", sid, box);
  request["toolInput"]["command"] = "ls -la";
  Exchange e = answeredBy(box, request, "always", copilot(box, "permissionRequest"));
  EXPECT_EQ(e.hook.out, R"({"behavior":"allow"})") << e.hook.err;
  EXPECT_TRUE(shows(e, R"({"label":"Always allow exactly “ls -la”","behavior":"always")"))
      << e.app.out;
  EXPECT_FALSE(shows(e, "bypass-perms"));
  EXPECT_EQ(box.hook(request.dump(), copilot(box, "permissionRequest")).out,
            R"({"behavior":"allow"})");
  json other = request;
  other["toolInput"]["command"] = "ls -la /etc";
  EXPECT_EQ(box.hook(other.dump(), with(copilot(box, "permissionRequest"), fastSleep())).out, "");
  removeSessionFiles(sid);
}

TEST(Copilot, QuestionsAndPlansGoBackAsARefusalTheModelReads) {
  struct Case {
    std::string event;
    std::string answer;
    std::string decision;
    std::string shown;
  } cases[] = {
      {"preToolUse.ask_user.json", R"({"answers":[["Red"]]})",
       refused("The user answered by voice:\nColor: Red"),
       R"(message (question): {"questions":[{"question":"Which color?","header":"Color",)"
       R"("options":[{"label":"Red"},{"label":"Blue"}]}]})"},
      {"preToolUse.ask_user.json", "Blue, please",
       refused("The user answered by voice:\nColor: Blue, please"), R"("summary":"Which color?")"},
      // No answer: Copilot asks in its own dialog.
      {"preToolUse.ask_user.json", "", "", R"("status":"question")"},
      {"preToolUse.exit_plan_mode.json", "Add a step for tests",
       refused("The user asked by voice for changes to the plan: Add a step for tests"),
       "message (completed): # Plan\n\n- step 1: add a readme\n- step 2: verify\n\nTo carry out "
       "the plan, choose how in Copilot CLI's \"Plan Ready for Review\" dialog"},
      // No hook decision approves a plan: its dialog does.
      {"preToolUse.exit_plan_mode.json", "approve", "",
       R"("summary":"Plan proposed: approve it in Copilot CLI's terminal")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("copilot-ask");
    Exchange e =
        answeredBy(box, copilotEvent(c.event, sid, box), c.answer, copilot(box, "preToolUse"));
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_TRUE(shows(e, c.shown)) << e.app.out;
    removeSessionFiles(sid);
  }
}

// Ctrl-C while a hook waits does not end it: Copilot writes an "abort" line and shows
// "Cancelling" until the hook ends. The hook ends at once, its prompt withdrawn.
TEST(Copilot, ACancelInTheTerminalEndsTheWait) {
  struct Case {
    const char* event;
    bool fileThere;  // a session's first turn: Copilot writes its events file a little later
  } cases[] = {{"permissionRequest.bash.json", true},
               {"preToolUse.ask_user.json", true},
               {"preToolUse.ask_user.json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + (c.fileThere ? "" : ", its events file written later"));
    Sandbox box;
    std::string sid = uniqueSessionId("copilot-cancel");
    std::string events = box.root + "/copilot/session-state/" + sid + "/events.jsonl";
    ASSERT_TRUE(platform::createDirectories(box.root + "/copilot/session-state/" + sid));
    if (c.fileThere) events = eventsFile(box, sid, 10);
    std::string name = std::string(c.event).substr(0, std::string(c.event).find('.'));
    Running hook = box.startHook(copilotEvent(c.event, sid, box).dump(), copilot(box, name));
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    append(events, R"({"type":"abort","data":{"reason":"user_initiated"},"id":"x"})"
                   "\n");
    RunResult r = finishWithin(hook, 10000);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(logLines(r)).back(), std::string("Cancelled in Copilot CLI's terminal ") +
                                                kDash + " dismissing session=" + sid +
                                                " and exiting");
    EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
    removeSessionFiles(sid);
  }
}

TEST(Copilot, PromptsWaitOnlyAsLongAsCopilotIsHeld) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-wait");
  std::string events = eventsFile(box, sid, kFirstStopLine);
  struct Case {
    json event;
    std::string name;
    int seconds;
  } cases[] = {
      {stopEvent(sid, box, events, kFirstStop), "agentStop", 300},
      {copilotEvent("permissionRequest.bash.json", sid, box), "permissionRequest", 120},
      {copilotEvent("preToolUse.exit_plan_mode.json", sid, box), "preToolUse", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = box.hook(c.event.dump(), with(copilot(box, c.name), fastSleep()));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(
        linesWith(logLines(r), "Poll timeout after " + std::to_string(c.seconds) + "s").empty())
        << logLines(r);
  }
  removeSessionFiles(sid);
}

TEST(Copilot, ScriptedRunsSubagentsAndOtherToolCallsAreLeftAlone) {
  Sandbox box;
  std::string sid = uniqueSessionId("copilot-alone");
  std::string events = eventsFile(box, sid, kFirstStopLine);
  json stop = stopEvent(sid, box, events, kFirstStop);
  RunOptions scripted = copilot(box, "agentStop");
  scripted.env.erase("COPILOT_LOADER_PID");
  scripted.unsetEnv = {"COPILOT_LOADER_PID"};
  RunResult r = box.hook(stop.dump(), scripted);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(logLines(r)).back(),
            "Exiting: unattended session (no terminal: a copilot -p run); VOXBELL_UNATTENDED=ask "
            "asks there too");
  // A subagent's turn's end is not the user's.
  json sub = copilotEvent("agentStop.subagent.json", sid, box);
  sub["transcriptPath"] = events;
  RunResult subagent = box.hook(sub.dump(), copilot(box, "agentStop"));
  EXPECT_EQ(subagent.out, "");
  EXPECT_EQ(messages(logLines(subagent)).back(), "Stop: finalMessage (0 chars): ");
  // Every other tool's call passes at once, whatever it runs.
  RunResult shell =
      box.hook(copilotEvent("preToolUse.bash.json", sid, box).dump(), copilot(box, "preToolUse"));
  EXPECT_EQ(shell.out, "");
  EXPECT_EQ(shell.exitStatus, 0);
  EXPECT_TRUE(box.inboxRecords().empty());
  removeSessionFiles(sid);
}

}  // namespace
}  // namespace voxbell::e2e
