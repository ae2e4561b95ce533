// The end of a turn, end to end: the reply reaches the stand-in app, its answer comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

TEST(Stop, AnswerBecomesTheAgentsNextInstruction) {
  Sandbox box;
  std::string sid = uniqueSessionId("stop");
  json event = stopEvent(sid, box);
  Exchange t = answeredBy(box, event, "Please also add tests.");
  EXPECT_EQ(t.hook.exitStatus, 0);
  EXPECT_EQ(t.hook.out, R"({"decision":"block","reason":"Please also add tests."})");
  EXPECT_EQ(t.app.exitStatus, 0) << t.app.out;
  // The app saw the whole reply in the message file; a turn's end keeps both files.
  EXPECT_EQ(platform::readFile(stopMessageFile(sid)), event["last_assistant_message"]);
  EXPECT_EQ(platform::readFile(stopResponseFile(sid)), "Please also add tests.");
  EXPECT_NE(t.app.out.find(R"("status":"completed")"), std::string::npos) << t.app.out;
  EXPECT_NE(t.app.out.find(R"("summary":"Task complete")"), std::string::npos);
  auto m = messages(t.hook.err);
  EXPECT_NE(
      std::find(m.begin(), m.end(), "Stop: relaying voice response via decision=block reason"),
      m.end());
  removeSessionFiles(sid);
}

TEST(Stop, ReplyFromTheTranscriptWhenTheEventHasNone) {
  Sandbox box;
  std::string sid = uniqueSessionId("stop-transcript");
  json event = stopEvent(sid, box);
  event["last_assistant_message"] = "";
  event["transcript_path"] =
      fixturePath("home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl");
  Exchange t = answeredBy(box, event, "ok");
  EXPECT_EQ(t.hook.out, R"({"decision":"block","reason":"ok"})");
  EXPECT_NE(t.app.out.find("message (completed): The plan was handled by the hook.\n"),
            std::string::npos)
      << t.app.out;
  EXPECT_FALSE(
      linesWith(t.hook.err, "Stop: finalMessage (33 chars): The plan was handled").empty());
}

TEST(Stop, NoReplyMeansNoPrompt) {
  Sandbox box;
  std::string sid = uniqueSessionId("stop-empty");
  json event = stopEvent(sid, box);
  event.erase("last_assistant_message");
  event.erase("transcript_path");
  RunResult r = box.hook(event.dump());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(r.err).back(), "Stop: finalMessage (0 chars): ");
  EXPECT_TRUE(box.inboxRecords().empty());
}

TEST(Stop, EmptyAnswerOrTimeOutPrintsNothing) {
  Sandbox box;
  Exchange empty = answeredBy(box, stopEvent(uniqueSessionId("stop-blank"), box), "");
  EXPECT_EQ(empty.hook.exitStatus, 0);
  EXPECT_EQ(empty.hook.out, "");

  std::string sid = uniqueSessionId("stop-timeout");
  RunResult timedOut = box.hook(stopEvent(sid, box).dump(), fastSleep());
  EXPECT_EQ(timedOut.exitStatus, 0);
  EXPECT_EQ(timedOut.out, "");
  EXPECT_EQ(linesWith(timedOut.err,
                      "Poll timeout after 1800s for session=" + sid + " requestId=" + sid + "-stop")
                .size(),
            1u)
      << timedOut.err;
  EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
}

TEST(Stop, ClosedStandardOutputStillEndsWithStatusZero) {
  Sandbox box;
  RunOptions closed;
  closed.closeStdout = true;
  Exchange t = answeredBy(box, stopEvent(uniqueSessionId("stop-closed"), box), "yes", closed);
  EXPECT_EQ(t.hook.exitStatus, 0) << t.hook.err;
}

TEST(Stop, TerminationDuringTheWaitDismissesAtOnce) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Sandbox box;
    std::string sid = uniqueSessionId("stop-signal");
    // The first 300 one-second sleeps pass at once: the hook is then in its ten-second phase.
    Running hook = box.startHook(stopEvent(sid, box).dump(), fastSleep(300));
    ASSERT_TRUE(waitFor([&] { return !box.inboxRecords().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto sent = std::chrono::steady_clock::now();
    ::kill(-hook.pid, sig);  // to the process group, as Claude Code does
    RunResult r = finish(hook);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, 0.5);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string name = platform::signalName(sig);
    EXPECT_EQ(messages(r.err).back(),
              name + " received \xE2\x80\x94 dismissing session=" + sid + " and exiting");
    EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
    removeSessionFiles(sid);
  }
}

}  // namespace
}  // namespace voxbell::e2e
