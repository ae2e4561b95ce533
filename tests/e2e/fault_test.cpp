// Faults around a prompt, end to end: a response file that is not yet an answer, signals at each
// stage, transcripts that cannot be read whole, a full disk and a missing git. Each case checks
// the exit status, the decision printed and the log, and that nothing is left half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// An app that writes its answer in pieces through one open file, `gap` apart, and closes it at
// the end: until then the file is only seen changing, never complete.
void writeInPieces(const std::string& path, const std::vector<std::string>& pieces,
                   milliseconds gap) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (const auto& piece : pieces) {
    ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(gap);
  }
  ::close(fd);
}

// The app's side is played here, by writing the response file in odd ways.
TEST(Faults, AResponseFileIsTakenOnlyWhenItIsAWholeAnswer) {
  struct Case {
    const char* name;
    std::function<void(const std::string& response)> write;
    std::string reason;
  } cases[] = {
      {"a directory first, then the answer",
       [](const std::string& response) {
         std::filesystem::create_directory(response);
         std::this_thread::sleep_for(milliseconds(1500));  // at least one poll sees it
         std::filesystem::remove(response);
         ASSERT_TRUE(platform::writeFileReplacing(response, "yes"));
       },
       "yes"},
      {"cut inside a character while it is written",
       [](const std::string& response) {
         writeInPieces(response, {"caf\xC3", "\xA9 please"}, milliseconds(40));
       },
       "caf\xC3\xA9 please"},
      {"written slowly in pieces",
       [](const std::string& response) {
         // 250 pieces 5 ms apart: longer than a poll interval, so a poll falls inside the
         // writing, with pauses far below the time an answer is given to settle.
         std::vector<std::string> pieces;
         for (int i = 0; i < 250; ++i) pieces.push_back(i == 0 ? "w0" : " w" + std::to_string(i));
         writeInPieces(response, pieces, milliseconds(5));
       },
       ""},
  };
  for (int i = 1; i < 250; ++i) cases[2].reason += (i == 1 ? "w0 w" : " w") + std::to_string(i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("fault-response");
    Running hook = box.startHook(stopEvent(sid, box).dump());
    ASSERT_TRUE(waitFor([&] { return !box.inboxRecords().empty(); }));
    c.write(stopResponseFile(sid));
    RunResult r = finish(hook);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, json({{"decision", "block"}, {"reason", c.reason}}).dump()) << r.err;
    removeSessionFiles(sid);
  }
}

// True once process `pid` has a handler for `sig` (its "SigCgt" mask in /proc).
bool catchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1U;
    }
  }
  return false;
}

TEST(Faults, ASignalAtEachStageOfAPromptEndsTheRunWithStatusZero) {
  struct Case {
    const char* stage;
    bool holdStdin;       // the hook is still reading the event
    bool answerInPieces;  // an answer is being written when the signal comes
    bool announced;       // the prompt was put up, so it is withdrawn
  } cases[] = {
      {"reading the event", true, false, false},
      {"the first, one-second phase of the wait", false, false, true},
      {"while an answer is being written", false, true, true},
  };
  for (int sig : {SIGINT, SIGTERM}) {
    for (const auto& c : cases) {
      std::string name = platform::signalName(sig);
      SCOPED_TRACE(name + " during " + c.stage);
      Sandbox box;
      std::string sid = uniqueSessionId("fault-signal");
      RunOptions o;
      o.holdStdin = c.holdStdin;
      Running hook = box.startHook(stopEvent(sid, box).dump(), o);
      std::string response = stopResponseFile(sid);
      std::thread app;
      if (c.holdStdin) {
        ASSERT_TRUE(waitFor([&] { return catchesSignal(hook.pid, sig); }));
        // Valgrind catches every signal itself from the start: give the hook time to start.
        if (underValgrind()) std::this_thread::sleep_for(milliseconds(3000));
      } else {
        ASSERT_TRUE(waitFor([&] { return !box.inboxRecords().empty(); }));
      }
      if (c.answerInPieces) {
        // A piece every 20 ms for three seconds: the answer never settles before the signal.
        app = std::thread([response] {
          writeInPieces(response, std::vector<std::string>(150, "more "), milliseconds(20));
        });
      }
      std::this_thread::sleep_for(milliseconds(1200));
      ::kill(-hook.pid, sig);
      RunResult r = finish(hook);
      if (app.joinable()) app.join();
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(r.out, "");
      auto m = messages(r.err);
      ASSERT_FALSE(m.empty());
      if (c.announced) {
        EXPECT_EQ(m.back(),
                  name + " received " + kDash + " dismissing session=" + sid + " and exiting");
        EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
      } else {
        EXPECT_EQ(m.back(), name + " received " + kDash + " exiting");
        EXPECT_TRUE(box.inboxRecords().empty());
      }
      removeSessionFiles(sid);
    }
  }
}

// Writes at least `bytes` bytes of user lines (whole mebibyte blocks), then `tail`.
void writeTranscript(const std::string& path, size_t bytes, const std::string& tail) {
  std::ofstream out(path, std::ios::binary);
  std::string line =
      R"({"type":"user","message":{"role":"user","content":")" + std::string(200, 'u') + "\"}}\n";
  std::string block;
  while (block.size() < (size_t{1} << 20)) block += line;
  for (size_t written = 0; written < bytes; written += block.size()) out << block;
  out << tail;
}

std::string assistantLine(const std::string& text) {
  return json({{"type", "assistant"},
               {"message",
                {{"role", "assistant"},
                 {"content", json::array({{{"type", "text"}, {"text", text}}})}}}})
             .dump() +
         "\n";
}

TEST(Faults, TranscriptsThatCannotBeReadWhole) {
  struct Case {
    const char* name;
    size_t size;
    std::string tail;
    std::string reply;  // empty: no reply, so no prompt
  } cases[] = {
      {"not UTF-8", 4096, assistantLine("Done.") + "{\"type\":\"user\",\"x\":\"\xFF\"}\n", ""},
      {"cut off inside the last line", 4096,
       assistantLine("The whole reply.") + assistantLine("A reply cut").substr(0, 60),
       "The whole reply."},
      {"cut off inside a character of the last line", 4096,
       assistantLine("The whole reply.") +
           assistantLine("Une r\xC3\xA9ponse coup\xC3\xA9"
                         "e")
               .substr(0, 38),  // just after the first byte of "\xC3\xA9"
       "The whole reply."},
      {"1 GiB", size_t{1} << 30, assistantLine("The reply after a gigabyte."),
       "The reply after a gigabyte."},
  };
  // Under Valgrind (3 MiB) and AddressSanitizer (64 MiB, its checks slow the scan about
  // fortyfold) a gigabyte would take minutes; a few pieces of the streamed reading are enough to
  // watch its memory. The release run reads the whole gigabyte.
  auto& gigabyte = cases[std::size(cases) - 1];
  if (underValgrind()) gigabyte.size = size_t{3} << 20;
#if defined(__SANITIZE_ADDRESS__)
  gigabyte.size = size_t{64} << 20;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("fault-transcript");
    std::string transcript = box.root + "/transcript.jsonl";
    writeTranscript(transcript, c.size, c.tail);
    json event = stopEvent(sid, box);
    event["last_assistant_message"] = "";
    event["transcript_path"] = transcript;
    if (c.reply.empty()) {
      RunResult r = box.hook(event.dump());
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(messages(r.err).back(), "Stop: finalMessage (0 chars): ") << r.err;
      EXPECT_TRUE(box.inboxRecords().empty());
    } else {
      Exchange t = answeredBy(box, event.dump(), "next");
      EXPECT_EQ(t.hook.exitStatus, 0);
      EXPECT_EQ(t.hook.out, R"({"decision":"block","reason":"next"})") << t.hook.err;
      EXPECT_EQ(platform::readFile(stopMessageFile(sid)), c.reply);
    }
    std::filesystem::remove(transcript);
    removeSessionFiles(sid);
  }
}

std::string fileText(const std::string& path) { return platform::readFile(path).value_or("?"); }

// The scratch directory and the inbox on a tiny file system that is full: from the start, or
// from the moment the user's answer is written.
TEST(Faults, AFullDiskLosesNoDecisionAndLeavesNothingHalfWritten) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private file system";
  for (bool fullFromTheStart : {true, false}) {
    SCOPED_TRACE(fullFromTheStart ? "full from the start" : "full once the answer is written");
    Sandbox box;
    std::string sid = uniqueSessionId("fault-disk");
    std::string full = box.root + "/full";
    std::string rules = std::string(kScratch) + "/" + sid + "-autoaccept-Bash";
    std::string hook = programPath("voxbell-hook");
    std::string body = "mkdir -p " + full + " " + kScratch +
                       "; mount -t tmpfs -o size=256k,mode=700 tmpfs " + full + "; mkdir -m 700 " +
                       full + "/agent " + full + "/data; printf \"npm test\" > " + full +
                       "/agent/" + sid + "-autoaccept-Bash; mount --bind " + full + "/agent " +
                       kScratch + "; ";
    if (fullFromTheStart) {
      body += "cat /dev/zero > " + full + "/fill 2>/dev/null || true; ";
    } else {
      // The app: once the prompt is announced, it keeps the message file's pages (a second
      // link, through the same mount), fills the disk, then puts its answer, written
      // beforehand, into place.
      body += "(inbox=" + full +
              "/data/voxbell/agent/inbox; "
              "while ! ls $inbox/*.json >/dev/null 2>&1; do sleep 0.05; done; "
              "printf always > " +
              full +
              "/answer; "
              "ln " +
              full + "/agent/" + sid + "-*-message.txt " + full +
              "/kept-message; "
              "cat /dev/zero > " +
              full +
              "/fill 2>/dev/null || true; "
              "ln " +
              full + "/answer " + full + "/agent/$(grep -o \"" + sid +
              "-[0-9]*-response.txt\" $inbox/*.json)) </dev/null & ";
    }
    // A limit, so that a fault of the test itself cannot leave the hook waiting for half an hour.
    body += "status=0; timeout 60 " + hook +
            " || status=$?; "
            "ls -A " +
            kScratch + " > " + box.root +
            "/scratch-after; "
            "ls -A " +
            full + "/data/voxbell/agent/inbox > " + box.root +
            "/inbox-after 2>&1 || true; "
            "cat " +
            rules + " > " + box.root + "/rules-after; wait; exit $status";
    RunOptions o;
    o.env["XDG_DATA_HOME"] = full + "/data";
    o.hookProgram = namespaceScript(box, "disk-full", body);
    json event = fixtureEvent("permission-request-bash-make.json");
    event["permission_suggestions"][0]["rules"][0]["ruleContent"] = "make build";
    event["session_id"] = sid;
    event["cwd"] = box.home();
    event["transcript_path"] = box.root + "/none.jsonl";
    RunResult r = box.hook(event.dump(), o);

    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The rules file keeps its old rule whole; no temporary file is left anywhere.
    EXPECT_EQ(fileText(box.root + "/rules-after"), "npm test");
    std::string scratchAfter = fileText(box.root + "/scratch-after");
    EXPECT_EQ(scratchAfter.find(".tmp"), std::string::npos) << scratchAfter;
    EXPECT_EQ(fileText(box.root + "/inbox-after").find(".tmp"), std::string::npos);
    auto m = messages(r.err);
    if (fullFromTheStart) {
      // Nothing could be put up: the run ends at once and the terminal asks instead.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(m.back().find("Prompt not put up (the message file could not be written: "),
                std::string::npos)
          << r.err;
      EXPECT_NE(m.back().find("No space left on device"), std::string::npos);
      EXPECT_TRUE(linesWith(r.err, "Poll timeout").empty());
      // Not even the inbox folder was made.
      EXPECT_NE(fileText(box.root + "/inbox-after").find("No such file"), std::string::npos);
    } else {
      // The user's answer still becomes the decision: Claude Code gets the rule, which the hook
      // keeps no copy of.
      EXPECT_EQ(r.out,
                R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"",)"
                R"("updatedPermissions":[{"behavior":"allow","destination":"session",)"
                R"("rules":[{"ruleContent":"make build","toolName":"Bash"}],"type":"addRules"}]},)"
                R"("hookEventName":"PermissionRequest"}})")
          << r.err;
      EXPECT_FALSE(linesWith(r.err, "Always-allow: handed to Claude Code").empty()) << r.err;
    }
  }
}

TEST(Faults, WithoutGitThePromptStillGoesOut) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare to hide git";
  Sandbox box;
  std::string repo = box.home() + "/projects/myrepo";
  std::filesystem::create_directories(repo + "/sub");
  RunResult init = run({"/usr/bin/git", "init", "-q", "-b", "feature-x", repo}, "");
  ASSERT_EQ(init.exitStatus, 0) << init.err;
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "git missing" : "git present");
    std::string sid = uniqueSessionId("fault-git");
    json event = stopEvent(sid, box);
    event["cwd"] = repo + "/sub";
    RunOptions o;
    if (hidden) {
      // /usr/bin seen through an overlay in which git is deleted (a whiteout).
      std::string up = box.root + "/up", work = box.root + "/overlay-work";
      o.hookProgram =
          namespaceScript(box, "without-git",
                          "mkdir -p " + up + " " + work + "; mknod " + up +
                              "/git c 0 0; "
                              "mount -t overlay overlay -o lowerdir=/usr/bin,upperdir=" +
                              up + ",workdir=" + work + " /usr/bin; test ! -e /usr/bin/git; exec " +
                              programPath("voxbell-hook"));
    }
    Exchange t = answeredBy(box, event.dump(), "go on", o);
    EXPECT_EQ(t.hook.exitStatus, 0) << t.hook.err;
    EXPECT_EQ(t.hook.out, R"({"decision":"block","reason":"go on"})") << t.hook.err;
    if (hidden) {
      EXPECT_NE(t.app.out.find(R"("project":"sub")"), std::string::npos) << t.app.out;
      EXPECT_NE(t.app.out.find(R"("branch":"")"), std::string::npos) << t.app.out;
    } else {
      EXPECT_NE(t.app.out.find(R"("project":"myrepo")"), std::string::npos) << t.app.out;
      EXPECT_NE(t.app.out.find(R"("branch":"feature-x")"), std::string::npos) << t.app.out;
    }
    removeSessionFiles(sid);
  }
}

}  // namespace
}  // namespace voxbell::e2e
