// Faults that must fail closed and loud: a prompt goes up only with everything the app needs to
// show and answer it, a hook never waits for a prompt that did not go up, an answer that can never
// be read ends the wait at once, and the log stays bounded with one entry a line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

// Far longer than a run that fails closed takes, far shorter than any wait's limit.
constexpr long kPromptLimitMs = 20000;

std::string fileText(const std::string& path) { return platform::readFile(path).value_or("?"); }

// Nothing of the session's prompt is left in the scratch directory.
bool noMessageFileOf(const std::string& sid) {
  for (const auto& name : platform::listDirectory(kScratch).value_or(std::vector<std::string>{})) {
    if (name.starts_with(sid) && name.ends_with("-message.txt")) return false;
  }
  return true;
}

json permissionEvent(const std::string& sid, const Sandbox& box) {
  json event = fixtureEvent("permission-request-bash-make.json");
  event["session_id"] = sid;
  event["cwd"] = box.home();
  event["transcript_path"] = box.root + "/none.jsonl";
  return event;
}

// The scratch directory (a small file system of its own, bound over /tmp/voxbell-agent in a
// private mount namespace) or the app's data folder (on another file system, as in a real
// install) cannot take the prompt: nothing goes up and the hook ends at once.
TEST(FailClosed, APromptThatCannotBeWrittenWholeNeverGoesUp) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private file system";
  struct Case {
    const char* name;
    std::string fault;  // shell, run once the file systems are in place ($S scratch, $D data)
    std::string why;
  } cases[] = {
      {"scratch file system full", "cat /dev/zero > $S/fill 2>/dev/null || true",
       "the message file could not be written: "},
      {"scratch file system out of inodes",
       "i=0; while touch $S/f$i 2>/dev/null; do i=$((i+1)); done",
       "the message file could not be written: "},
      {"scratch directory read-only", "mount -o remount,bind,ro $S",
       "the message file could not be written: "},
      {"data folder read-only", "mkdir -p $D && mount --bind $D $D && mount -o remount,bind,ro $D",
       "its inbox record could not be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("closed-write");
    std::string tiny = box.root + "/tiny";
    std::string body =
        "S=" + std::string(kScratch) + "; D=" + box.root + "/data; mkdir -p " + tiny +
        " $S; mount -t tmpfs -o "
        "size=256k,nr_inodes=64,mode=700 tmpfs " +
        tiny + "; mkdir -m 700 " + tiny + "/agent; mount --bind " + tiny + "/agent $S; " + c.fault +
        "; status=0; timeout 60 " + programPath("voxbell-hook") + " || status=$?; ls -A $S > " +
        box.root + "/scratch-after; exit $status";
    RunOptions o;
    o.hookProgram = namespaceScript(box, "closed-write", body);
    Running hook = box.startHook(permissionEvent(sid, box).dump(), o);
    bool ended = false;
    RunResult r = finishWithin(hook, kPromptLimitMs, &ended);
    EXPECT_TRUE(ended) << "still waiting for a prompt that never went up";
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(box.inboxRecords().empty());  // neither a prompt nor a withdrawal
    EXPECT_EQ(fileText(box.root + "/scratch-after").find("-message.txt"), std::string::npos);
    auto said = linesWith(r.err, "Prompt not put up (" + c.why);
    EXPECT_EQ(said.size(), 1u) << r.err;
  }
}

RunOptions agentOptions(const char* agent) {
  RunOptions o;
  // Codex's recorded events come without a terminal session's transcript: asked anyway.
  if (agent != nullptr) o.hookArgs = {"--agent", agent, "--unattended", "ask"};
  return o;
}

// Every agent and every kind of prompt: with no inbox to deliver to, the hook says why and ends at
// once, printing nothing (the agent asks in its own way). Where the agent shows a hook's standard
// error to the user (Qwen Code), that one line is all it shows.
TEST(FailClosed, APromptWhoseRecordCannotBeDeliveredEndsTheRunAtOnce) {
  struct Case {
    const char* agent;
    std::string event;  // under tests/fixtures
    bool quiet;         // nothing but the reason on standard error
  } cases[] = {
      {nullptr, "events/stop.json", false},
      {nullptr, "events/permission-request-bash-make.json", false},
      {nullptr, "events/pre-tool-use-ask-user-question.json", false},
      {nullptr, "events/permission-request-exit-plan-mode.json", false},
      {"codex", "codex/events/PermissionRequest.Bash.json", false},
      {"codex", "codex/events/Stop.json", false},
      {"qwen-code", "qwen/events/Stop.json", true},
      {"qwen-code", "qwen/events/PermissionRequest.run_shell_command.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    Sandbox box;
    std::string sid = uniqueSessionId("closed-inbox");
    RunOptions o = agentOptions(c.agent);
    o.env["XDG_DATA_HOME"] = "/proc/version";  // a file: no inbox can be made there
    o.env["QWEN_CODE_MESSAGING_SOCKET"] = box.root + "/1.sock";  // Qwen Code's terminal UI
    json event = sessionEvent(c.event, sid, box);
    event["last_assistant_message"] = "All done.";
    Running hook = box.startHook(event.dump(), o);
    bool ended = false;
    RunResult r = finishWithin(hook, kPromptLimitMs, &ended);
    EXPECT_TRUE(ended) << "still waiting for a prompt that never went up";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(noMessageFileOf(sid));
    std::string reason =
        "Prompt not put up (its inbox record could not be written) for session=" + sid +
        " requestId=" + sid + "-";
    auto said = linesWith(r.err, reason);
    ASSERT_EQ(said.size(), 1u) << r.err;
    if (c.quiet) {
      EXPECT_EQ(r.err, said[0] + "\n");
    }
    EXPECT_EQ(linesWith(logLines(r), "Notification sent").size(), 0u);
    removeSessionFiles(sid);
  }
}

// An answer the app wrote whole that is not UTF-8 can never be read: the prompt is withdrawn at
// once and nothing is decided. A UTF-8 byte-order mark is no part of the answer.
TEST(FailClosed, AWholeAnswerThatIsNotUtf8EndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    std::string answer;
    std::string decision;  // "" for refused
  } cases[] = {
      {"allow then byte 0xFF", "allow\xFF", ""},
      {"Latin-1", "d\xE9j\xE0 vu", ""},
      {"UTF-16 with its byte-order mark",
       std::string("\xFF\xFE"
                   "a\0l\0l\0o\0w\0",
                   12),
       ""},
      {"UTF-8 with its byte-order mark",
       "\xEF\xBB\xBF"
       "allow",
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},)"
       R"("hookEventName":"PermissionRequest"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("closed-utf8");
    json event = fixtureEvent("permission-request-bash-touch.json");
    event["session_id"] = sid;
    event["cwd"] = box.home();
    event["transcript_path"] = box.root + "/none.jsonl";
    Running hook = box.startHook(event.dump());
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    std::string record = box.inboxRecords().front();
    std::string response = json::parse(record)["responseFile"];
    ASSERT_TRUE(platform::writeFileReplacing(response, c.answer));
    bool ended = false;
    RunResult r = finishWithin(hook, kPromptLimitMs, &ended);
    EXPECT_TRUE(ended) << "still waiting on an answer that can never be read";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, c.decision) << r.err;
    if (c.decision.empty()) {
      EXPECT_EQ(linesWith(r.err, "Response that is not valid UTF-8 refused").size(), 1u) << r.err;
      EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
    }
    removeSessionFiles(sid);
  }
}

// A run killed between writing an inbox record and moving it into place left its temporary
// file: the next prompt removes it once it is a minute old, and nothing else.
TEST(FailClosed, TemporaryRecordsAKilledRunLeftAreRemovedByALaterPrompt) {
  Sandbox box;
  ASSERT_TRUE(platform::createDirectories(box.inbox()));
  struct Case {
    std::string name;
    int ageSeconds;
    bool removed;
  } cases[] = {
      {"0C3F9A7E-5B1D-4E2A-9F60-1A2B3C4D5E6F.json.tmp", 120, true},
      {"7D2E4F60-8A9B-4C1D-8E2F-3A4B5C6D7E8F.json.tmp", 5, false},    // may be in use right now
      {"notes.json.tmp", 120, false},                                 // not a name of ours
      {"0c3f9a7e-5b1d-4e2a-9f60-1a2b3c4d5e6f.json.tmp", 120, false},  // nor is lower case
  };
  auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& c : cases) {
    std::string path = box.inbox() + "/" + c.name;
    ASSERT_TRUE(platform::writeFileReplacing(path, "{"));
    std::filesystem::last_write_time(path, now - std::chrono::seconds(c.ageSeconds));
  }
  std::string sid = uniqueSessionId("closed-tmp");
  Exchange e = answeredBy(box, permissionEvent(sid, box), "allow");
  EXPECT_EQ(e.hook.exitStatus, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(platform::pathExists(box.inbox() + "/" + c.name), !c.removed) << c.name;
  }
  EXPECT_EQ(linesWith(e.hook.err,
                      "Removed a temporary record a killed run left in the inbox: " + cases[0].name)
                .size(),
            1u)
      << e.hook.err;
  removeSessionFiles(sid);
}

// The log, on a file system of its own: a full log file becomes the older one and the run's
// lines begin a new one; an event with line breaks and a terminal's control sequences in it
// still gives one well-formed line per entry.
TEST(FailClosed, TheLogIsRotatedAndEachEntryIsOneLine) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private scratch directory";
  Sandbox box;
  std::string sid = uniqueSessionId("closed-log");
  std::string own = box.root + "/scratch";
  std::string body = "mkdir -p " + own + " " + kScratch + "; mount -t tmpfs -o mode=700 tmpfs " +
                     own + "; mount --bind " + own + " " + kScratch +
                     "; head -c 4194304 /dev/zero > " + kScratch + "/debug.log; printf old > " +
                     kScratch + "/debug.log.1; status=0; " + programPath("voxbell-hook") +
                     " || status=$?; cp " + kScratch + "/debug.log " + kScratch + "/debug.log.1 " +
                     box.root + "/; exit $status";
  RunOptions o;
  o.hookProgram = namespaceScript(box, "closed-log", body);
  // Line breaks between the members (the event's text is logged as it came).
  std::string input = "{\n\"hook_event_name\": \"Notification\",\n\"session_id\": \"" + sid +
                      "\",\r\n\"message\": \"[2026-01-01T00:00:00Z] [1] forged\"\n}";
  RunResult r = box.hook(input, o);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(box.root + "/debug.log.1"), 4194304u);
  std::string log = fileText(box.root + "/debug.log");
  EXPECT_EQ(log, r.err);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\[[0-9TZ:-]+\] \[[0-9]+\] )"))) << line;
  }
  auto logged = linesWith(log, "Input (");
  ASSERT_EQ(logged.size(), 1u) << log;
  EXPECT_NE(logged[0].find("forged"), std::string::npos) << log;
}

}  // namespace
}  // namespace voxbell::e2e
