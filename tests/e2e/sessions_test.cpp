// The sessions people really run, on events and transcripts recorded from Claude Code: background
// subagents and their notifications, several prompts of one session at once, scripted runs, and
// a scratch directory that other hooks write to or somebody has tampered with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},"hookEventName":"PermissionRequest"}})";
constexpr const char* kSubagentId = "a21f7695c822de689";

// A session of the recorded subagent scene moved into the sandbox: the main transcript as it
// stood after the main turn ended, and the subagent's up to its tool call.
struct SubagentScene {
  std::string sid;
  std::string main;      // the session's transcript
  std::string subagent;  // the subagent's own
  std::vector<std::string> subagentLines = recordedLines(
      "life/subagent.session-folder/subagents/agent-" + std::string(kSubagentId) + ".jsonl");
  std::vector<std::string> mainLines = recordedLines("life/subagent.main-transcript.jsonl");

  SubagentScene(const Sandbox& box, const std::string& label) : sid(uniqueSessionId(label)) {
    std::string folder = box.home() + "/.claude/projects/-work";
    main = folder + "/" + sid + ".jsonl";
    subagent = folder + "/" + sid + "/subagents/agent-" + kSubagentId + ".jsonl";
    std::filesystem::create_directories(folder + "/" + sid + "/subagents");
    for (size_t i = 0; i < 43; ++i) append(main, mainLines[i]);
    for (size_t i = 0; i < 15; ++i) append(subagent, subagentLines[i]);
  }
  [[nodiscard]] json event(const Sandbox& box, const std::string& relative) const {
    return sessionEvent("life/" + relative, sid, box, main);
  }
};

std::string messageFileOf(const Sandbox& box, const std::string& sid) {
  for (const auto& record : box.inboxRecords()) {
    json r = json::parse(record);
    if (r["kind"] == "update" && r["sessionId"] == sid) return r["messageFile"];
  }
  return {};
}

TEST(Sessions, ASubagentsRequestIsShownWithItsOwnWordsAndFollowedInItsTranscript) {
  Sandbox box;
  SubagentScene scene(box, "sub-dialog");
  Running hook = box.startHook(scene.event(box, "subagent.permission-request-event.json").dump(),
                               fastSleep(300));
  ASSERT_TRUE(waitFor([&] { return announced(box, scene.sid); }));
  auto records = box.inboxRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json::parse(records[0])["summary"], "general-purpose subagent asks: Run command?");
  json message = json::parse(platform::readFile(messageFileOf(box, scene.sid)).value_or("{}"));
  EXPECT_EQ(message["context"], "Subagent: creating it.");  // not the main agent's words
  // Its tool call's result, in its own transcript, settles it.
  append(scene.subagent, scene.subagentLines[15]);
  RunResult r = finish(hook);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(r.err).back(), std::string("Answered in the terminal ") +
                                        "(tool_use_id=toolu_mock6748580006) " + kDash +
                                        " dismissing session=" + scene.sid + " and exiting");
  EXPECT_FALSE(linesWith(r.err, "for the result of tool_use_id=toolu_mock6748580006").empty());

  // A voice "allow" for it is taken.
  SubagentScene voiced(box, "sub-voice");
  Exchange e =
      answeredBy(box, voiced.event(box, "subagent.permission-request-event.json"), "allow");
  EXPECT_EQ(e.hook.out, kAllow) << e.hook.err;
  removeSessionFiles(scene.sid);
  removeSessionFiles(voiced.sid);
}

TEST(Sessions, AFinishedTaskEndsTheWaitingTurnEndButNoRequest) {
  // The notification reaches the hook as a UserPromptSubmit event, and the transcript as a queued
  // line; either alone ends the Stop hook and leaves the permission prompt up.
  for (bool byEvent : {true, false}) {
    SCOPED_TRACE(byEvent ? "UserPromptSubmit" : "queued line");
    Sandbox box;
    SubagentScene scene(box, "sub-task");
    Running stop = box.startHook(scene.event(box, "subagent.main-stop-event.json").dump());
    ASSERT_TRUE(waitFor([&] { return promptsOf(box, scene.sid) == 1; }));
    // A request that follows the main transcript too (the subagent's follows its own).
    json request = sessionEvent("life/always-first-request.event.json", scene.sid, box, scene.main);
    Running permission = box.startHook(request.dump());
    ASSERT_TRUE(waitFor([&] { return promptsOf(box, scene.sid) == 2; }));

    if (byEvent) {
      RunResult notified = box.hook(
          scene.event(box, "subagent.task-notification-user-prompt-submit-event.json").dump());
      EXPECT_EQ(messages(notified.err).back(),
                "Background task finished: ending the waiting turn ends of session=" + scene.sid);
    } else {
      append(scene.main, scene.mainLines[43]);  // the enqueue line of the notification
    }
    RunResult ended = finish(stop);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(messages(ended.err).back(), std::string("Background task finished ") + kDash +
                                              " dismissing session=" + scene.sid + " and exiting");
    // The withdrawal took the permission prompt off the app too: its hook puts it up again, and
    // the spoken answer reaches Claude Code.
    ASSERT_TRUE(waitFor([&] { return promptsOf(box, scene.sid) == 3; }));
    Running app = box.startStandin({"--answer", "allow", "--count", "1", "--timeout", "20"});
    RunResult allowed = finish(permission);
    RunResult shown = finish(app);
    EXPECT_EQ(allowed.out, kAllow) << allowed.err;
    EXPECT_FALSE(linesWith(allowed.err, "Showing the prompt again").empty()) << allowed.err;
    EXPECT_NE(shown.out.find("withdrawn before it was answered: " + scene.sid), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("shown again: " + scene.sid), std::string::npos) << shown.out;
    removeSessionFiles(scene.sid);
  }
}

TEST(Sessions, AWithdrawalShowsTheSessionsOtherPromptsAgain) {
  Sandbox box;
  std::string sid = uniqueSessionId("two-prompts");
  json request = sessionEvent("life/always-first-request.event.json", sid, box);
  Running first = box.startHook(request.dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 1; }));
  Running second = box.startHook(request.dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  // The first is cancelled (Claude Code's own dialog answered "No" for it).
  ::kill(first.pid, SIGTERM);
  RunResult cancelled = finish(first);
  EXPECT_EQ(messages(cancelled.err).back(), std::string("SIGTERM received ") + kDash +
                                                " dismissing session=" + sid + " and exiting");
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 3; }));
  Running app = box.startStandin({"--answer", "deny", "--count", "1", "--timeout", "20"});
  RunResult denied = finish(second);
  RunResult shown = finish(app);
  EXPECT_NE(denied.out.find(R"("behavior":"deny")"), std::string::npos) << denied.err;
  EXPECT_NE(shown.out.find("shown again: " + sid), std::string::npos) << shown.out;
  removeSessionFiles(sid);
}

TEST(Sessions, ALateToolCallIsStillFollowed) {
  // The prompt goes up at once, without waiting for the call; the call is found in what is
  // appended after it went up, at once or later, also behind an earlier undecided call of the
  // same command.
  auto lines = recordedLines("life/permission-answered-in-terminal.jsonl");
  std::string earlier = lines[22];
  for (std::string id = "toolu_mock4627380003"; earlier.find(id) != std::string::npos;) {
    earlier.replace(earlier.find(id), id.size(), "toolu_mock1111111111");
  }
  for (auto [appendAfterMs, earlierCall] : {std::pair{0L, false}, {1500L, false}, {0L, true}}) {
    SCOPED_TRACE(std::to_string(appendAfterMs) + (earlierCall ? " behind an earlier call" : ""));
    Sandbox box;
    std::string sid = uniqueSessionId("late-call");
    std::string transcript = box.root + "/session.jsonl";
    for (size_t i = 0; i < 22; ++i) append(transcript, lines[i]);  // not yet the tool call
    if (earlierCall) append(transcript, earlier);
    json event =
        sessionEvent("life/permission-answered-in-terminal.event.json", sid, box, transcript);
    Running hook = box.startHook(event.dump(), fastSleep(300));
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    std::this_thread::sleep_for(milliseconds(appendAfterMs));
    append(transcript, lines[22]);
    std::this_thread::sleep_for(milliseconds(200));
    for (size_t i = 23; i < 31; ++i) append(transcript, lines[i]);  // up to the result
    bool ended = false;
    RunResult r = finishWithin(hook, 20000, &ended);
    EXPECT_TRUE(ended) << "the call's result did not end the wait";
    EXPECT_EQ(messages(r.err).back(), std::string("Answered in the terminal ") +
                                          "(tool_use_id=toolu_mock4627380003) " + kDash +
                                          " dismissing session=" + sid + " and exiting");
    EXPECT_EQ(linesWith(r.err, "No tool call for this request in").empty(), earlierCall) << r.err;
    EXPECT_FALSE(
        linesWith(r.err, "Found the tool call in the transcript: tool_use_id=toolu_mock4627380003")
            .empty())
        << r.err;
    removeSessionFiles(sid);
  }
}

// The recorded assistant line of a Bash call with its id replaced, and with a second identical
// call beside it when `twin` is given.
std::string callLine(const std::string& recorded, const std::string& id,
                     const std::string& twin = "") {
  json line = json::parse(recorded);
  json& content = line["message"]["content"];
  content[0]["id"] = id;
  if (!twin.empty()) {
    json second = content[0];
    second["id"] = twin;
    content.push_back(second);
  }
  return line.dump() + "\n";
}

std::string resultLine(const std::string& recorded, const std::string& id) {
  json line = json::parse(recorded);
  line["message"]["content"][0]["tool_use_id"] = id;
  return line.dump() + "\n";
}

TEST(Sessions, TheWatchFollowsTheRequestsOwnCall) {
  auto lines = recordedLines("life/permission-answered-in-terminal.jsonl");
  const std::string& call = lines[22];
  const std::string& result = lines[30];
  struct Case {
    const char* name;
    std::function<void(const std::string& transcript)> before;  // the transcript at the start
    std::function<void(const std::string& transcript)> after;   // appended once the prompt is up
    std::string settledBy;
  } cases[] = {
      {"two identical calls in one message: the first answered",
       [&](const std::string& t) {
         for (size_t i = 0; i < 22; ++i) append(t, lines[i]);
         append(t, callLine(call, "toolu_first", "toolu_second"));
       },
       [&](const std::string& t) { append(t, resultLine(result, "toolu_first")); }, "toolu_first"},
      {"an identical call of an earlier turn, the current one written late",
       [&](const std::string& t) {
         for (size_t i = 0; i < 42; ++i) append(t, lines[i]);  // the whole earlier turn
         append(t, lines[5]);                                  // the next prompt
       },
       [&](const std::string& t) {
         append(t, callLine(call, "toolu_current"));
         append(t, resultLine(result, "toolu_current"));
       },
       "toolu_current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("own-call");
    std::string transcript = box.root + "/session.jsonl";
    c.before(transcript);
    Running hook = box.startHook(
        sessionEvent("life/permission-answered-in-terminal.event.json", sid, box, transcript)
            .dump());
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    c.after(transcript);
    bool ended = false;
    RunResult r = finishWithin(hook, 5000, &ended);
    EXPECT_TRUE(ended) << "the answer in the terminal did not end the wait";
    EXPECT_EQ(messages(r.err).back(), "Answered in the terminal (tool_use_id=" + c.settledBy +
                                          ") " + kDash + " dismissing session=" + sid +
                                          " and exiting")
        << r.err;
    removeSessionFiles(sid);
  }
}

TEST(Sessions, ASubagentsTranscriptThatAppearsLaterIsFollowedAndTheMainOneIsNot) {
  Sandbox box;
  SubagentScene scene(box, "sub-late");
  std::filesystem::remove(scene.subagent);  // not written yet when its request comes
  auto started = std::chrono::steady_clock::now();
  Running hook = box.startHook(scene.event(box, "subagent.permission-request-event.json").dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, scene.sid); }));
  // Up at once: it does not wait half a second for a call it cannot find yet (a hook under
  // Valgrind takes longer than that just to start).
  if (!underValgrind()) {
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(450));
  }
  // The main agent runs the very same command, answered in its own dialog.
  auto main = recordedLines("life/permission-answered-in-terminal.jsonl");
  append(scene.main, main[22]);
  append(scene.main, main[30]);
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_FALSE(hasRecord(box, dismissRecord(scene.sid))) << "ended by the main agent's call";
  // The subagent's transcript appears, up to its call's result.
  for (size_t i = 0; i < 16; ++i) append(scene.subagent, scene.subagentLines[i]);
  bool ended = false;
  RunResult r = finishWithin(hook, 5000, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(messages(r.err).back(), std::string("Answered in the terminal ") +
                                        "(tool_use_id=toolu_mock6748580006) " + kDash +
                                        " dismissing session=" + scene.sid + " and exiting")
      << r.err;
  removeSessionFiles(scene.sid);
}

TEST(Sessions, ScriptedRunsAreLeftAloneUnlessAskedFor) {
  struct Case {
    std::map<std::string, std::string> env;
    bool asks;
    std::string line;
  } cases[] = {
      {{{"CLAUDE_CODE_ENTRYPOINT", "sdk-cli"}, {"CLAUDE_CODE_SESSION_ATTENDED", "0"}},
       false,
       "Exiting: unattended session (CLAUDE_CODE_SESSION_ATTENDED=0 "
       "CLAUDE_CODE_ENTRYPOINT=sdk-cli); VOXBELL_UNATTENDED=ask asks there too"},
      {{{"CLAUDE_CODE_ENTRYPOINT", "sdk-py"}},
       false,
       "Exiting: unattended session (CLAUDE_CODE_ENTRYPOINT=sdk-py); VOXBELL_UNATTENDED=ask asks "
       "there too"},
      {{{"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"CLAUDE_CODE_SESSION_ATTENDED", "1"}}, true, ""},
      // An SDK entry point inherited by a session that says it is attended: the session's word
      // holds.
      {{{"CLAUDE_CODE_ENTRYPOINT", "sdk-ts"}, {"CLAUDE_CODE_SESSION_ATTENDED", "1"}}, true, ""},
      {{{"CLAUDE_CODE_ENTRYPOINT", "sdk-cli"},
        {"CLAUDE_CODE_SESSION_ATTENDED", "0"},
        {"VOXBELL_UNATTENDED", "ask"}},
       true,
       "Unattended session (CLAUDE_CODE_SESSION_ATTENDED=0 CLAUDE_CODE_ENTRYPOINT=sdk-cli), "
       "asking anyway: VOXBELL_UNATTENDED=ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Sandbox box;
    std::string sid = uniqueSessionId("scripted");
    RunOptions env;
    env.env = c.env;
    if (!c.asks) {
      RunResult r = box.hook(stopEvent(sid, box).dump(), env);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(messages(r.err).back(), c.line);
      EXPECT_TRUE(box.inboxRecords().empty());
      continue;
    }
    Exchange e = answeredBy(box, stopEvent(sid, box), "Go on.", env);
    EXPECT_EQ(e.hook.out, R"({"decision":"block","reason":"Go on."})") << e.hook.err;
    if (!c.line.empty()) {
      EXPECT_FALSE(linesWith(e.hook.err, c.line).empty()) << e.hook.err;
    }
    removeSessionFiles(sid);
  }
}

TEST(Sessions, ANamedPipeHoldsNothingUp) {
  struct Case {
    const char* where;
    std::string (*fifo)(const std::string& sid, const Sandbox& box);
    bool permission;  // a permission request rather than a turn's end
  } cases[] = {
      {"transcript",
       [](const std::string&, const Sandbox& box) { return box.root + "/transcript.jsonl"; }, true},
      {"bypass flag",
       [](const std::string& sid, const Sandbox&) {
         return std::string(kScratch) + "/" + sid + "-bypass-perms";
       },
       true},
      {"typed-prompt marker",
       [](const std::string& sid, const Sandbox&) {
         return std::string(kScratch) + "/" + sid + "-prompt-typed";
       },
       false},
      {"withdrawal marker",
       [](const std::string& sid, const Sandbox&) {
         return std::string(kScratch) + "/" + sid + "-withdrawn";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Sandbox box;
    std::string sid = uniqueSessionId("fifo");
    std::string fifo = c.fifo(sid, box);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    json event = c.permission ? sessionEvent("life/always-first-request.event.json", sid, box,
                                             box.root + "/transcript.jsonl")
                              : stopEvent(sid, box);
    Exchange e = answeredBy(box, event, "allow");
    EXPECT_EQ(e.hook.exitStatus, 0);
    EXPECT_EQ(e.hook.out, c.permission ? std::string(kAllow)
                                       : std::string(R"({"decision":"block","reason":"allow"})"))
        << e.hook.err;
    if (c.permission) {
      // "Not a regular file, taken as not there: <path>", "Grant file ignored (not a regular
      // file): <path>".
      auto lines = linesWith(e.hook.err, "ot a regular file");
      EXPECT_TRUE(lines.size() == 1 && lines[0].ends_with(": " + fifo)) << e.hook.err;
    }
    std::filesystem::remove(fifo);
    removeSessionFiles(sid);
  }
  // A named pipe where the app's answer should be: taken as no answer until a real one is there.
  Sandbox box;
  std::string sid = uniqueSessionId("fifo-response");
  Running hook = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  ASSERT_EQ(::mkfifo(stopResponseFile(sid).c_str(), 0600), 0);
  std::this_thread::sleep_for(milliseconds(400));
  ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(sid), "Carry on."));
  RunResult r = finish(hook);
  EXPECT_EQ(r.out, R"({"decision":"block","reason":"Carry on."})") << r.err;
  EXPECT_FALSE(
      linesWith(r.err, "Not a regular file, taken as not there: " + stopResponseFile(sid)).empty())
      << r.err;
  removeSessionFiles(sid);
}

TEST(Sessions, AnOversizedAnswerIsRefused) {
  Sandbox box;
  std::string sid = uniqueSessionId("oversized");
  Running hook = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(sid), std::string(2 << 20, 'x')));
  RunResult r = finish(hook);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  auto refused = linesWith(r.err, "Response larger than 1048576 bytes refused for session=" + sid +
                                      " requestId=" + sid + "-stop-");
  ASSERT_EQ(refused.size(), 1u) << r.err;
  EXPECT_TRUE(refused[0].ends_with(std::string(kDash) + " withdrawing the prompt")) << refused[0];
  EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
  EXPECT_FALSE(std::filesystem::exists(stopResponseFile(sid)));
  removeSessionFiles(sid);
}

// The response files the app has been told for the session's prompts, in no order.
std::set<std::string> responseFilesOf(const Sandbox& box, const std::string& sid) {
  std::set<std::string> files;
  for (const auto& record : box.inboxRecords()) {
    json r = json::parse(record);
    if (r["kind"] == "update" && r["sessionId"] == sid) files.insert(r["responseFile"]);
  }
  return files;
}

TEST(Sessions, AStepOfTheWallClockDecidesNothing) {
  json typed = fixtureJson("life/prompt-typed-during-stop.user-prompt-submit-event.json");
  // A prompt typed before the clock stepped back ten minutes does not end the session's later
  // prompts: they wait for their answer.
  for (bool permission : {false, true}) {
    SCOPED_TRACE(permission ? "permission request" : "turn end");
    Sandbox box;
    std::string sid = uniqueSessionId("clock-back");
    typed["session_id"] = sid;
    ASSERT_EQ(box.hook(typed.dump()).exitStatus, 0);
    json event = permission ? sessionEvent("life/always-first-request.event.json", sid, box)
                            : stopEvent(sid, box);
    Exchange e = answeredBy(box, event, "allow", clockShifted(-600));
    EXPECT_EQ(e.hook.out, permission ? std::string(kAllow)
                                     : std::string(R"({"decision":"block","reason":"allow"})"))
        << e.hook.err;
    removeSessionFiles(sid);
  }
  // A prompt typed after the clock stepped back still ends the prompt that waits.
  Sandbox box;
  std::string sid = uniqueSessionId("clock-back-typed");
  typed["session_id"] = sid;
  Running stop = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  ASSERT_EQ(box.hook(typed.dump(), clockShifted(-600)).exitStatus, 0);
  bool ended = false;
  RunResult r = finishWithin(stop, 5000, &ended);
  EXPECT_TRUE(ended) << "the typed prompt did not end the waiting turn end";
  expectEndedByTypedPrompt(r, sid);
  removeSessionFiles(sid);
}

TEST(Sessions, AnAnswerJustAfterAWithdrawalIsTakenAndNeverAskedAgain) {
  Sandbox box;
  std::string sid = uniqueSessionId("answer-after-withdrawal");
  json request = sessionEvent("life/always-first-request.event.json", sid, box);
  Running first = box.startHook(request.dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 1; }));
  Running second = box.startHook(request.dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  // The first is withdrawn; the app had the second answered at that moment.
  ::kill(first.pid, SIGTERM);
  std::ignore = finish(first);
  ASSERT_TRUE(platform::writeFileAtomic(
      std::string(kScratch) + "/" + sid + "-" + std::to_string(second.pid) + "-response.txt",
      "allow"));
  RunResult answered = finish(second);
  EXPECT_EQ(answered.out, kAllow) << answered.err;
  EXPECT_TRUE(linesWith(answered.err, "Showing the prompt again").empty()) << answered.err;
  EXPECT_EQ(promptsOf(box, sid), 2u);  // never put up again, so never asked again
  removeSessionFiles(sid);
}

TEST(Sessions, ALateAnswerToAnEarlierTurnEndNeverReachesTheNext) {
  Sandbox box;
  std::string sid = uniqueSessionId("late-turn-answer");
  json typed = fixtureJson("life/prompt-typed-during-stop.user-prompt-submit-event.json");
  typed["session_id"] = sid;
  RunResult first = typedWhileUp(box, sid, stopEvent(sid, box), typed);
  expectEndedByTypedPrompt(first, sid);
  std::set<std::string> earlier = responseFilesOf(box, sid);
  ASSERT_EQ(earlier.size(), 1u);
  Running next = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  // The app answers the earlier turn end's record late, then the user answers the new one.
  ASSERT_TRUE(platform::writeFileAtomic(*earlier.begin(), "stale answer"));
  std::this_thread::sleep_for(milliseconds(300));
  std::string fresh = *earlier.begin();
  for (const auto& file : responseFilesOf(box, sid)) {
    if (earlier.count(file) == 0) fresh = file;
  }
  ASSERT_TRUE(platform::writeFileAtomic(fresh, "fresh answer"));
  RunResult r = finish(next);
  EXPECT_EQ(r.out, R"({"decision":"block","reason":"fresh answer"})") << r.err;
  removeSessionFiles(sid);
}

TEST(Sessions, TwoWaitingTurnEndsOfOneSessionEachKeepTheirAnswer) {
  // The same session resumed in a second terminal: its turn's end starts while the first one's
  // answer is written but not yet taken (the first hook held still meanwhile).
  Sandbox box;
  std::string sid = uniqueSessionId("two-turn-ends");
  Running first = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 1; }));
  std::set<std::string> earlier = responseFilesOf(box, sid);
  ASSERT_EQ(earlier.size(), 1u);
  ::kill(first.pid, SIGSTOP);
  ASSERT_TRUE(platform::writeFileAtomic(*earlier.begin(), "first answer"));
  Running second = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  ::kill(first.pid, SIGCONT);
  RunResult a = finishWithin(first, 10000);
  EXPECT_EQ(a.out, R"({"decision":"block","reason":"first answer"})") << a.err;
  for (const auto& file : responseFilesOf(box, sid)) {
    if (earlier.count(file) == 0) {
      ASSERT_TRUE(platform::writeFileAtomic(file, "second answer"));
    }
  }
  RunResult b = finishWithin(second, 10000);
  EXPECT_EQ(b.out, R"({"decision":"block","reason":"second answer"})") << b.err;
  removeSessionFiles(sid);
}

TEST(Sessions, AScratchDirectoryReplacedWhileAPromptWaitsIsNeverUsed) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private /tmp";
  // In a private /tmp: once the prompt is up, the scratch directory is removed and another local
  // user makes one of the same name, open to all, with an "allow" waiting in it.
  std::string script =
      "exec 4<'" + programPath("voxbell-hook") +
      "' && mount -t tmpfs tmpfs /tmp && cat /proc/self/fd/4 > /tmp/voxbell-hook && "
      "chmod 755 /tmp/voxbell-hook && cat > /tmp/event && "
      "{ /tmp/voxbell-hook < /tmp/event > /tmp/decision 2> /tmp/err & hook=$!; "
      "until ls /tmp/data/voxbell/agent/inbox/*.json >/dev/null 2>&1; do sleep 0.05; done; "
      "name=$(grep -oh '[^/]*-response.txt' /tmp/data/voxbell/agent/inbox/*.json | head -n1); "
      "rm -rf /tmp/voxbell-agent && mkdir -m 777 /tmp/voxbell-agent && "
      "chown 12345:12345 /tmp/voxbell-agent && printf allow > /tmp/voxbell-agent/$name && "
      "chown 12345:12345 /tmp/voxbell-agent/$name; i=0; "
      "while kill -0 $hook 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; "
      "kill $hook 2>/dev/null; wait $hook; "
      "cat /tmp/decision >&3; echo '|' >&3; ls -A /tmp/voxbell-agent >&3; cat /tmp/err; }";
  json event = fixtureJson("life/always-first-request.event.json");
  event["session_id"] = "replaced";
  event["cwd"] = "/tmp";
  event.erase("transcript_path");
  RunOptions o;
  o.env = {{"HOME", "/tmp"}, {"XDG_DATA_HOME", "/tmp/data"}, {"VOXBELL_SCHEME", "-"}};
  o.unsetEnv = {"CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SESSION_ATTENDED"};
  RunResult r = run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "exec 3>&1 1>&2; " + script},
                    event.dump(), o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // No decision from the other user's file; nothing of the run written into their directory.
  auto bar = r.out.find('|');
  ASSERT_NE(bar, std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, bar), "") << r.err;
  std::string listed = r.out.substr(bar + 2);
  EXPECT_EQ(listed.find("debug.log"), std::string::npos) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;  // the answer alone
  EXPECT_FALSE(linesWith(r.err, "Scratch directory /tmp/voxbell-agent replaced").empty()) << r.err;
}

// The watcher of the prompt `requestId` (started before its record is written), or 0.
int watcherOf(const std::string& requestId) {
  // Listed whole first: processes come and go while /proc is read.
  for (const auto& name : platform::listDirectory("/proc").value_or(std::vector<std::string>{})) {
    std::string cmdline = platform::readFile("/proc/" + name + "/cmdline").value_or("");
    if (cmdline.find(std::string("--withdraw-if-abandoned") + '\0') != std::string::npos &&
        cmdline.ends_with(std::string(1, '\0') + requestId + '\0')) {
      return std::atoi(name.c_str());
    }
  }
  return 0;
}

// True once process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool ended(int pid) {
  if (::kill(pid, 0) != 0) return true;
  auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.substr(paren + 2, 1) == "Z";
}

size_t dismissalsOf(const Sandbox& box, const std::string& sid) {
  auto records = box.inboxRecords();
  return static_cast<size_t>(std::count(records.begin(), records.end(), dismissRecord(sid)));
}

// Killed with no signal it can catch (Codex's Esc ends a waiting hook with SIGKILL), a run cannot
// withdraw its prompt: the watcher it started as the prompt went up does, the session's other
// waiting prompt is put up again, and the watcher ends. A run that ends as it should (cancelled
// and withdrawing itself, or answered) leaves its watcher nothing to do.
TEST(Sessions, AKilledHooksPromptIsWithdrawnByItsWatcher) {
  Sandbox box;
  std::string sid = uniqueSessionId("killed");
  json request = sessionEvent("life/always-first-request.event.json", sid, box);
  Running other = box.startHook(request.dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 1; }));
  Running killed = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  int killedPid = killed.pid;
  std::string killedRequest = sid + "-stop-" + std::to_string(killedPid);
  int watcher = watcherOf(killedRequest);
  ::kill(killedPid, SIGKILL);
  RunResult k = finish(killed);
  EXPECT_EQ(k.exitStatus, 128 + SIGKILL);
  ASSERT_GT(watcher, 0) << k.err;
  EXPECT_TRUE(waitFor([&] { return dismissalsOf(box, sid) == 1; }));
  EXPECT_TRUE(waitFor([&] { return promptsOf(box, sid) == 3; }));  // the request, shown again
  EXPECT_TRUE(waitFor([&] { return ended(watcher); }));
  auto log = platform::readFile(std::string(kScratch) + "/debug.log").value_or("");
  EXPECT_NE(log.find("[" + std::to_string(watcher) + "] The hook of requestId=" + killedRequest +
                     " ended without settling its prompt " + kDash + " dismissing session=" + sid),
            std::string::npos);

  // Cancelled: the run withdraws its prompt itself, once.
  int otherWatcher = watcherOf(sid + "-" + std::to_string(other.pid));
  EXPECT_GT(otherWatcher, 0);
  ::kill(other.pid, SIGTERM);
  RunResult cancelled = finish(other);
  EXPECT_TRUE(waitFor([&] { return ended(otherWatcher); }));
  EXPECT_EQ(dismissalsOf(box, sid), 2u) << cancelled.err;
  // Answered: nothing is withdrawn.
  Running answered = box.startHook(stopEvent(sid, box).dump());
  std::string own = "-stop-" + std::to_string(answered.pid) + "-response.txt";
  ASSERT_TRUE(waitFor([&] { return stopResponseFile(sid).ends_with(own); }));
  int last = 0;
  ASSERT_TRUE(waitFor(
      [&] { return (last = watcherOf(sid + "-stop-" + std::to_string(answered.pid))) > 0; }));
  ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(sid), "thanks"));
  RunResult a = finish(answered);
  EXPECT_NE(a.out.find("thanks"), std::string::npos) << a.err;
  EXPECT_GT(last, 0) << a.err;
  EXPECT_TRUE(waitFor([&] { return ended(last); }));
  EXPECT_EQ(dismissalsOf(box, sid), 2u);
  removeSessionFiles(sid);
}

// The watcher killed first (twice over), the run then: each killed watcher is replaced at the
// wait's next check, so the last one still withdraws the killed run's prompt.
TEST(Sessions, AKilledWatcherIsReplacedAndTheKilledRunsPromptStillWithdrawn) {
  Sandbox box;
  std::string sid = uniqueSessionId("watcher-killed");
  Running hook =
      box.startHook(sessionEvent("life/always-first-request.event.json", sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  std::string requestId = sid + "-" + std::to_string(hook.pid);
  int watcher = 0;
  for (int kill = 0; kill < 2; ++kill) {
    SCOPED_TRACE(kill);
    int gone = watcher;
    ASSERT_TRUE(waitFor([&] { return (watcher = watcherOf(requestId)) > 0 && watcher != gone; }));
    ::kill(watcher, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return ended(watcher); }));
  }
  int last = 0;
  ASSERT_TRUE(waitFor([&] { return (last = watcherOf(requestId)) > 0 && last != watcher; }));
  EXPECT_EQ(dismissalsOf(box, sid), 0u);  // a watcher's end withdraws nothing
  ::kill(hook.pid, SIGKILL);
  RunResult r = finish(hook);
  EXPECT_EQ(r.exitStatus, 128 + SIGKILL);
  EXPECT_TRUE(waitFor([&] { return dismissalsOf(box, sid) == 1; }));
  EXPECT_TRUE(waitFor([&] { return ended(last); }));
  removeSessionFiles(sid);
}

// The watcher killed, and the run killed with SIGKILL the moment that watcher is gone: the run
// started another one as soon as the first ended, not at a check of its schedule (none ever comes
// here: no timed wait of the hook runs out), so the prompt is still withdrawn. The run reaps a
// killed watcher only once its successor runs, so "gone" is the earliest a test can see.
TEST(Sessions, AHookKilledAtOnceAfterItsWatcherStillHasItsPromptWithdrawn) {
  Sandbox box;
  std::string sid = uniqueSessionId("watcher-then-hook");
  Running hook = box.startHook(
      sessionEvent("life/always-first-request.event.json", sid, box).dump(), endlessWaits());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  std::string requestId = sid + "-" + std::to_string(hook.pid);
  int watcher = 0;
  ASSERT_TRUE(waitFor([&] { return (watcher = watcherOf(requestId)) > 0; }));
  ::kill(watcher, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return ::kill(watcher, 0) != 0; }))
      << "the killed watcher was never replaced";
  ::kill(hook.pid, SIGKILL);
  RunResult r = finish(hook);
  EXPECT_EQ(r.exitStatus, 128 + SIGKILL);
  EXPECT_TRUE(waitFor([&] { return dismissalsOf(box, sid) == 1; })) << r.err;
  EXPECT_TRUE(waitFor([&] { return watcherOf(requestId) == 0; }));  // its successor ended too
  removeSessionFiles(sid);
}

void makeOld(const std::string& path, std::chrono::minutes age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// The scratch directory stays small: a later prompt of any session removes the files of prompts
// whose hooks have ended (cancelled, killed, a turn's end of a session that never came back) once
// they are an hour old, and nothing else: a hook that still waits keeps its files (its answer
// still reaches it), however old they are, and no other name of the directory is touched.
TEST(Sessions, FilesOfEndedHooksAreRemovedByALaterPrompt) {
  using std::chrono::minutes;
  const std::string ended = "2147483646";  // above every pid_max: no process has it
  std::string sid = uniqueSessionId("tidy-ended");
  Sandbox waitingBox;
  std::string waitingSid = uniqueSessionId("tidy-waiting");
  Running waiting = waitingBox.startHook(
      sessionEvent("life/always-first-request.event.json", waitingSid, waitingBox).dump());
  ASSERT_TRUE(waitFor([&] { return announced(waitingBox, waitingSid); }));
  std::string waitingId = waitingSid + "-" + std::to_string(waiting.pid);
  std::string waitingMessage = std::string(kScratch) + "/" + waitingId + "-message.txt";
  makeOld(waitingMessage, minutes(180));
  struct Case {
    std::string name;
    minutes age;
    bool removed;
  } cases[] = {
      {sid + "-" + ended + "-message.txt", minutes(120), true},  // a request cancelled
      {sid + "-" + ended + "-response.txt", minutes(90), true},  // answered after its hook ended
      {sid + "-stop-" + ended + "-message.txt", minutes(120), true},
      {sid + "-stop-" + ended + "-response.txt", minutes(120), true},
      {sid + "-" + ended + "-message.txt.tmp-" + ended + "-0", minutes(120), true},
      {sid + "-2147483645-message.txt", minutes(30), false},  // ended only lately
      {sid + "-withdrawn", minutes(120), false},
      {sid + "-prompt-typed", minutes(120), false},
      {sid + "-transcript-memo", minutes(120), false},
      {sid + "-bypass-perms", minutes(120), false},
      {sid + "-autoaccept-Bash", minutes(120), false},
      {sid + "-stop-kept", minutes(120), false},
      {"disabled-" + sid, minutes(120), false},
  };
  for (const auto& c : cases) {
    std::string path = std::string(kScratch) + "/" + c.name;
    ASSERT_TRUE(platform::writeFileReplacing(path, "x")) << c.name;
    makeOld(path, c.age);
  }
  std::string relay = std::string(kScratch) + "/relay-" + sid;
  std::filesystem::create_directory(relay);
  std::string relayed = relay + "/t-" + ended + "-message.txt";
  ASSERT_TRUE(platform::writeFileReplacing(relayed, "x"));
  makeOld(relayed, minutes(120));
  // The last look through the directory was long ago: the next prompt looks.
  std::string marker = std::string(kScratch) + "/prompt-files-tidied";
  ASSERT_TRUE(platform::writeFileReplacing(marker, ""));
  makeOld(marker, minutes(24 * 60));

  std::vector<bool> there;  // the key and the log, where they are: neither may go
  for (const char* name : {"grant-key", "debug.log", "debug.log.1"}) {
    there.push_back(platform::pathExists(std::string(kScratch) + "/" + name));
  }
  Sandbox box;
  std::string later = uniqueSessionId("tidy-later");
  Exchange e = answeredBy(
      box, sessionEvent("life/always-first-request.event.json", later, box).dump(), "allow");
  EXPECT_EQ(e.hook.out, kAllow) << e.hook.err;
  for (const auto& c : cases) {
    EXPECT_EQ(platform::pathExists(std::string(kScratch) + "/" + c.name), !c.removed) << c.name;
  }
  size_t i = 0;
  for (const char* name : {"grant-key", "debug.log", "debug.log.1"}) {
    EXPECT_EQ(platform::pathExists(std::string(kScratch) + "/" + name), there[i++]) << name;
  }
  EXPECT_TRUE(platform::pathExists(relayed));
  EXPECT_TRUE(platform::pathExists(waitingMessage));
  ASSERT_TRUE(platform::writeFileAtomic(std::string(kScratch) + "/" + waitingId + "-response.txt",
                                        "allow"));
  RunResult w = finishWithin(waiting, 10000);
  EXPECT_EQ(w.out, kAllow) << w.err;
  std::filesystem::remove_all(relay);
  std::filesystem::remove(std::string(kScratch) + "/disabled-" + sid);
  for (const auto& prefix : {sid, waitingSid, later}) removeSessionFiles(prefix);
}

TEST(Sessions, TheAgentsEndIsNoticedThroughAnyLauncher) {
  // A stand-in for the agent (a shell here) runs the hook through a launcher; when the agent is
  // killed, the launcher lives on, orphaned, and the hook must still see that its agent is gone.
  struct Case {
    const char* name;
    std::string launcher;  // in front of the hook's command line
    bool script;           // the hook run by a wrapper script instead
  } cases[] = {
      {"a shell", "", false},
      {"a wrapper script", "", true},
      {"timeout", "timeout 600 ", false},
      {"env inside timeout", "timeout 600 env VOXBELL_X=1 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("launcher");
    std::string event = box.root + "/event.json";
    std::ofstream(event) << stopEvent(sid, box).dump();
    std::string hook = programPath("voxbell-hook") + " <" + event + " 2>" + box.root + "/err";
    std::string wrapper = box.root + "/wrap.sh";
    std::ofstream(wrapper) << "#!/bin/sh\n" << hook << "\necho done\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    std::string command = (c.script ? wrapper : c.launcher + hook) + "; true";
    // The launchers hold none of the agent's pipes, so that its end is seen here at once.
    Running agent =
        start({"/bin/sh", "-c", "/bin/sh -c '" + command + "' </dev/null >/dev/null 2>&1; true"},
              "", box.options());
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    int hookPid = 0;
    for (const auto& record : box.inboxRecords()) hookPid = json::parse(record).value("hookPid", 0);
    ::kill(agent.pid, SIGKILL);
    std::ignore = finish(agent);
    EXPECT_TRUE(waitFor([&] { return hasRecord(box, dismissRecord(sid)); }, 5000))
        << "the hook did not notice that its agent is gone";
    EXPECT_TRUE(waitFor(
        [&] {
          auto err = platform::readFile(box.root + "/err").value_or("");
          return !linesWith(err, "Parent process gone").empty();
        },
        5000));
    if (hookPid > 0 && !hasRecord(box, dismissRecord(sid))) ::kill(hookPid, SIGKILL);
    removeSessionFiles(sid);
  }
}

}  // namespace
}  // namespace voxbell::e2e
