// The life of a session around a waiting hook, on transcripts recorded from Claude Code: the user
// answers in Claude Code's own dialog, types a new prompt, or answers by voice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

TEST(Life, AnAnswerInClaudeCodesDialogWithdrawsThePermissionPrompt) {
  Sandbox box;
  std::string sid = uniqueSessionId("life-dialog");
  std::string transcript = box.root + "/session.jsonl";
  auto lines = recordedLines("life/permission-answered-in-terminal.jsonl");
  ASSERT_EQ(lines.size(), 46u);
  // As it stood when the hook started: up to the assistant's tool call.
  for (size_t i = 0; i < 23; ++i) append(transcript, lines[i]);
  json event =
      sessionEvent("life/permission-answered-in-terminal.event.json", sid, box, transcript);
  // The first 300 one-second waits pass at once: the hook then checks only every ten seconds
  // on its own, so what ends it below is the transcript's growth.
  Running hook = box.startHook(event.dump(), fastSleep(300));
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  std::this_thread::sleep_for(milliseconds(300));

  // Lines that settle nothing: Claude Code's own bookkeeping, a result for another tool call,
  // and the right result while only its first half is written.
  for (size_t i = 23; i < 30; ++i) append(transcript, lines[i]);
  std::string result = lines[30];
  std::string other = result;
  other.replace(other.find("toolu_mock4627380003"), 20, "toolu_mock0000000000");
  append(transcript, other);
  append(transcript, result.substr(0, result.size() / 2));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(hasRecord(box, dismissRecord(sid))) << "ended before the result was whole";

  auto written = std::chrono::steady_clock::now();
  append(transcript, result.substr(result.size() / 2));
  RunResult r = finish(hook);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(r.err).back(), std::string("Answered in the terminal ") +
                                        "(tool_use_id=toolu_mock4627380003) " + kDash +
                                        " dismissing session=" + sid + " and exiting");
  EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
  EXPECT_LT(seconds, 5.0) << "waited for a scheduled check instead of the event";
  // The prompt is gone, and so is its message file; the withdrawal is marked.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kScratch, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(sid + "-", 0) == 0) {
      EXPECT_EQ(name, sid + "-withdrawn");
    }
  }
}

TEST(Life, ATypedPromptEndsOnlyItsSessionsWaitingStop) {
  Sandbox box;
  std::string sid = uniqueSessionId("life-typed");
  std::string otherSid = uniqueSessionId("life-other");
  auto stopOf = [&](const std::string& session) {
    return sessionEvent("life/prompt-typed-during-stop.stop-event.json", session, box,
                        box.root + "/none.jsonl");
  };
  Running waiting = box.startHook(stopOf(sid).dump());
  Running other = box.startHook(stopOf(otherSid).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid) && announced(box, otherSid); }));

  json typed = fixtureJson("life/prompt-typed-during-stop.user-prompt-submit-event.json");
  typed["session_id"] = sid;
  RunResult submit = box.hook(typed.dump());
  EXPECT_EQ(submit.exitStatus, 0);
  EXPECT_EQ(submit.out, "");

  RunResult ended = finish(waiting);
  expectEndedByTypedPrompt(ended, sid);

  // The next Stop of the session starts after the typed prompt: it goes to the app and waits.
  Running next = box.startHook(stopOf(sid).dump());
  // Answered only once it is up (a prompt removes any answer written before it).
  ASSERT_TRUE(waitFor([&] { return promptsOf(box, sid) == 2; }));
  std::this_thread::sleep_for(milliseconds(1500));  // past a scheduled check or two
  ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(sid), "Second answer"));
  RunResult answered = finish(next);
  EXPECT_EQ(answered.out, R"({"decision":"block","reason":"Second answer"})") << answered.err;

  // The other session's Stop was never ended: it still takes its answer.
  ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(otherSid), "Other answer"));
  RunResult untouched = finish(other);
  EXPECT_EQ(untouched.out, R"({"decision":"block","reason":"Other answer"})") << untouched.err;
  removeSessionFiles(sid);
  removeSessionFiles(otherSid);
}

TEST(Life, APromptQueuedInTheTranscriptEndsTheStop) {
  Sandbox box;
  std::string sid = uniqueSessionId("life-queued");
  std::string transcript = box.root + "/session.jsonl";
  auto lines = recordedLines("life/prompt-typed-during-stop.jsonl");
  for (size_t i = 0; i < 34; ++i) append(transcript, lines[i]);
  Running hook = box.startHook(
      sessionEvent("life/prompt-typed-during-stop.stop-event.json", sid, box, transcript).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  append(transcript, lines[34]);  // the "enqueue" line of the typed prompt
  RunResult r = finish(hook);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(r.err).back(), std::string("Prompt queued in the terminal ") + kDash +
                                        " dismissing session=" + sid + " and exiting");
  EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
  removeSessionFiles(sid);
}

TEST(Life, APromptQueuedBeforeTheTurnEndedIsNeverHeldBack) {
  // A prompt typed while the model still wrote its reply is queued; the turn's end then asks
  // nobody and ends at once, so that Claude Code sends the prompt. The same for a finished
  // background task's notification. One folded into the running turn ("remove") is no longer
  // queued: the turn's end is asked as usual.
  auto typed = recordedLines("life/prompt-typed-during-stop.jsonl");
  auto task = recordedLines("life/subagent.main-transcript.jsonl");
  std::string enqueue = typed[34];
  json removal = json::parse(enqueue);
  removal["operation"] = "remove";
  removal["reason"] = "absorbed_mid_turn";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* stopEvent;
    std::string line;  // the last log line; "" when the turn's end is asked as usual
  } cases[] = {
      {"a typed prompt", std::vector<std::string>(typed.begin(), typed.begin() + 35),
       "life/prompt-typed-during-stop.stop-event.json",
       "Prompt queued in the terminal before the turn ended: not asking session="},
      {"a task notification", std::vector<std::string>(task.begin(), task.begin() + 44),
       "life/subagent.main-stop-event.json",
       "Background task finished before the turn ended: not asking session="},
      {"folded into the running turn", std::vector<std::string>(typed.begin(), typed.begin() + 35),
       "life/prompt-typed-during-stop.stop-event.json", ""},
  };
  cases[2].lines.push_back(removal.dump() + "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("life-queued-before");
    std::string transcript = box.root + "/session.jsonl";
    for (const auto& line : c.lines) append(transcript, line);
    json event = sessionEvent(c.stopEvent, sid, box, transcript);
    if (c.line.empty()) {
      Exchange e = answeredBy(box, event, "go on");
      EXPECT_EQ(e.hook.out, R"({"decision":"block","reason":"go on"})") << e.hook.err;
    } else {
      Running hook = box.startHook(event.dump());
      bool ended = false;
      RunResult r = finishWithin(hook, 5000, &ended);
      EXPECT_TRUE(ended) << "the turn's end held the queued prompt back";
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(messages(r.err).back(), c.line + sid) << r.err;
      EXPECT_EQ(promptsOf(box, sid), 0u);
    }
    removeSessionFiles(sid);
  }
}

TEST(Life, AnswersRenamedInOrWrittenInPlaceAreTaken) {
  struct Case {
    const char* name;
    RunOptions options;
    bool rename;
  } cases[] = {
      {"renamed into place", {}, true},
      {"written and closed in place", {}, false},
      {"without file-system events, by the schedule", withoutFileEvents(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("life-answer");
    Running hook = box.startHook(stopEvent(sid, box).dump(), c.options);
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    std::string response = stopResponseFile(sid);
    if (c.rename) {
      ASSERT_TRUE(platform::writeFileAtomic(response, "Ship it."));
    } else {
      ASSERT_TRUE(platform::writeFileReplacing(response, "Ship it."));
    }
    RunResult r = finish(hook);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, R"({"decision":"block","reason":"Ship it."})") << r.err;
    removeSessionFiles(sid);
  }
}

TEST(Life, WithoutFileSystemEventsATypedPromptStillEndsTheWait) {
  Sandbox box;
  std::string sid = uniqueSessionId("life-noevents");
  json typed = fixtureJson("life/prompt-typed-during-stop.user-prompt-submit-event.json");
  typed["session_id"] = sid;
  RunResult r = typedWhileUp(box, sid, stopEvent(sid, box), typed, withoutFileEvents());
  expectEndedByTypedPrompt(r, sid);
  removeSessionFiles(sid);
}

TEST(Life, WithoutFileSystemEventsEverythingIsNoticedWithinASecondInEveryPhase) {
  // The first 300 checks pass at once: the wait is past its first five minutes, where it checks
  // every ten seconds when the system reports changes. Without an inotify instance it checks
  // every second throughout, and says so once.
  RunOptions noEvents = withBoth(withoutFileEvents(), fastSleep(300));
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "an answer" : "a typed prompt");
    Sandbox box;
    std::string sid = uniqueSessionId("life-noevents-late");
    Running hook = box.startHook(stopEvent(sid, box).dump(), noEvents);
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    std::this_thread::sleep_for(milliseconds(500));
    if (answer) {
      ASSERT_TRUE(platform::writeFileAtomic(stopResponseFile(sid), "Ship it."));
    } else {
      json typed = fixtureJson("life/prompt-typed-during-stop.user-prompt-submit-event.json");
      typed["session_id"] = sid;
      ASSERT_EQ(box.hook(typed.dump()).exitStatus, 0);
    }
    // Noticed at one of the next one-second checks, not at the next ten-second one (the bound is
    // generous for a hook under Valgrind).
    bool ended = false;
    RunResult r = finishWithin(hook, 8000, &ended);
    EXPECT_TRUE(ended) << "not noticed before the ten-second check";
    if (answer) {
      EXPECT_EQ(r.out, R"({"decision":"block","reason":"Ship it."})") << r.err;
    } else {
      expectEndedByTypedPrompt(r, sid);
    }
    EXPECT_EQ(linesWith(r.err,
                        "Waiting for the answer, checking every second: no inotify "
                        "instance (Function not implemented)")
                  .size(),
              1u)
        << r.err;
    removeSessionFiles(sid);
  }
}

}  // namespace
}  // namespace voxbell::e2e
