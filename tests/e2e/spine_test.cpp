// The hook's start, input log, decoding, filters and dispatch, run as the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../unit/temp_dir.h"
#include "harness.h"
#include "platform/files.h"
#include "platform/system.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

struct Hook {
  TempDir home;
  RunResult run(const std::string& input, RunOptions options = {}) {
    options.env.emplace("HOME", home.path);
    options.env.emplace("XDG_DATA_HOME", home / "data");
    return e2e::run({programPath("voxbell-hook")}, input, options);
  }
};

TEST(Spine, UndecodableInputEndsWithStatusOne) {
  struct Case {
    std::string input;
    std::string inputLine;
  } cases[] = {
      {"", "Input (0 bytes): "},
      {"[]", "Input (2 bytes): []"},
      {"null", "Input (4 bytes): null"},
      {"{\"a\":\"\xFF\"}", "Input (9 bytes): (binary)"},
      {"not json", "Input (8 bytes): not json"},
  };
  Hook hook;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult r = hook.run(c.input);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(r.err),
              (std::vector<std::string>{"Hook started", c.inputLine, "Failed to decode JSON"}));
  }
}

TEST(Spine, RealNotificationIsSkipped) {
  Hook hook;
  json event = fixtureEvent("notification-permission-prompt.json");
  std::string sid = uniqueSessionId("notify");
  event["session_id"] = sid;
  RunResult r = hook.run(event.dump() + "\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  auto m = messages(r.err);
  ASSERT_EQ(m.size(), 4u) << r.err;
  EXPECT_EQ(m[2], "Event: Notification session=" + sid);
  EXPECT_EQ(m[3], "Notification type: permission_prompt, skipping");
  // The same lines reach the shared debug log.
  auto log = platform::readFile(std::string(kScratch) + "/debug.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("] Event: Notification session=" + sid + "\n"), std::string::npos);
}

TEST(Spine, InputLogShowsTheFirst500CharactersAndTheFullByteCount) {
  Hook hook;
  std::string sid = uniqueSessionId("long");
  std::string head = R"({"hook_event_name":"Notification","session_id":")" + sid + R"(","x":")";
  std::string filler(600, 'e');
  std::string input = head + filler + "\"}";
  RunResult r = hook.run(input);
  auto m = messages(r.err);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[1], "Input (" + std::to_string(input.size()) + " bytes): " + input.substr(0, 500));
}

TEST(Spine, FiltersEndTheRunBeforeDispatch) {
  Hook hook;
  std::string cwd = hook.home / "project";
  struct Case {
    const char* name;
    json event;
    std::function<void(const std::string& sid)> setUp;
    std::string lastLine;
  } cases[] = {
      {"re-entrant non-stop event",
       json{{"hook_event_name", "PreToolUse"}, {"stop_hook_active", true}}, nullptr,
       "Non-stop event with stop_hook_active=true, skipping"},
      {"re-entrant event without a name", json{{"stop_hook_active", true}}, nullptr,
       "Non-stop event with stop_hook_active=true, skipping"},
      {"string \"true\" filters nothing",
       json{{"hook_event_name", "Notification"}, {"stop_hook_active", "true"}}, nullptr,
       "Notification type: nil, skipping"},
      {"session flag file", json{{"hook_event_name", "Stop"}},
       [](const std::string& sid) {
         ASSERT_TRUE(platform::writeFileReplacing(std::string(kScratch) + "/disabled-" + sid, ""));
       },
       "Exiting: voxbell disabled for session=@SID@"},
      {"session flag directory", json{{"hook_event_name", "Stop"}},
       [](const std::string& sid) {
         ASSERT_EQ(::mkdir((std::string(kScratch) + "/disabled-" + sid).c_str(), 0700), 0);
       },
       "Exiting: voxbell disabled for session=@SID@"},
      {"directory flag", json{{"hook_event_name", "Stop"}, {"cwd", cwd}},
       [cwd](const std::string&) {
         ASSERT_TRUE(platform::writeFileReplacing(
             std::string(kScratch) + "/disabled-" + platform::md5Hex(cwd), ""));
       },
       "Exiting: voxbell disabled for cwd=" + cwd},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sid = uniqueSessionId("filter");
    c.event["session_id"] = sid;
    ASSERT_TRUE(platform::createDirectories(kScratch, nullptr, 0700));
    if (c.setUp) c.setUp(sid);
    RunResult r = hook.run(c.event.dump());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    std::string expected = c.lastLine;
    if (auto at = expected.find("@SID@"); at != std::string::npos) expected.replace(at, 5, sid);
    EXPECT_EQ(messages(r.err).back(), expected) << r.err;
    std::filesystem::remove_all(std::string(kScratch) + "/disabled-" + sid);
  }
  std::filesystem::remove(std::string(kScratch) + "/disabled-" + platform::md5Hex(cwd));
}

TEST(Spine, BadInputNeverCrashes) {
  Hook hook;
  std::string sid = uniqueSessionId("hostile");
  // Under Valgrind a tenth of the sizes: the same paths, in seconds rather than many minutes.
  size_t scale = underValgrind() ? 10 : 1;
  std::string big(100 * 1000 * 1000 / scale, 'a');
  size_t depth = 1000000 / scale;
  struct Case {
    const char* name;
    std::string input;
    int status;
  } cases[] = {
      {"100 MB of standard input",
       R"({"hook_event_name":"Notification","session_id":")" + sid + R"(","x":")" + big + "\"}", 0},
      {"nesting a million levels deep",
       R"({"hook_event_name":"Notification","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}",
       0},
      {"nesting a million levels deep inside tool_input",
       R"({"hook_event_name":"PreToolUse","tool_name":"AskUserQuestion","tool_input":{"x":)" +
           std::string(depth, '{') + "}",
       1},
      {"a number with 10,000 digits",
       R"({"hook_event_name":"Notification","n":1)" + std::string(9999, '0') + "}", 1},
      {"every member of the wrong type",
       R"({"session_id":1,"transcript_path":2,"cwd":[],"stop_hook_active":"x","hook_event_name":{},)"
       R"("message":3,"notification_type":4,"tool_name":5,"tool_input":6,"permission_suggestions":7,)"
       R"("permission_mode":8,"last_assistant_message":9})",
       0},
      {"duplicate keys",
       R"({"hook_event_name":"Stop","hook_event_name":"Notification","session_id":")" + sid + "\"}",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = hook.run(c.input);
    EXPECT_EQ(r.exitStatus, c.status) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "");
  }
}

// Runs the hook inside a private mount namespace whose /tmp is a fresh tmpfs, after `setUp`
// (a shell snippet) has prepared /tmp/voxbell-agent.
RunResult runInPrivateTmp(const std::string& setUp, const std::string& event) {
  // The hook is opened before /tmp is covered: the build may itself live under /tmp.
  std::string script = "exec 4<'" + programPath("voxbell-hook") +
                       "' && mount -t tmpfs tmpfs /tmp && " + setUp + " && exec /proc/self/fd/4";
  return run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, event,
             RunOptions{{{"HOME", "/tmp"}, {"XDG_DATA_HOME", "/tmp/data"}}, {}, false, "", ""});
}

TEST(Spine, UnsafeScratchDirectoryIsNeverTrusted) {
  if (!canUnshareMounts()) GTEST_SKIP() << "needs root and unshare for a private /tmp";
  std::string event = R"({"hook_event_name":"Stop","session_id":"victim"})";
  const char* flag = " && touch /tmp/voxbell-agent/disabled-victim";
  struct Case {
    const char* name;
    std::string setUp;
  } cases[] = {
      {"a symbolic link", "mkdir -m 700 /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/voxbell-agent" +
                              std::string(" && touch /tmp/elsewhere/disabled-victim")},
      {"mode 0777", "mkdir /tmp/voxbell-agent && chmod 777 /tmp/voxbell-agent" + std::string(flag)},
      {"a regular file", "touch /tmp/voxbell-agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runInPrivateTmp(c.setUp, event);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesWith(r.err, "directory /tmp/voxbell-agent has unsafe permissions").size(), 1u)
        << r.err;
    // The flag planted there is not honoured: the run goes on to the Stop handler.
    EXPECT_TRUE(linesWith(r.err, "Exiting: voxbell disabled").empty()) << r.err;
    EXPECT_FALSE(linesWith(r.err, "Event: Stop session=victim").empty()) << r.err;
  }
  // Another user's directory (on a shared machine, whoever made it first): this user's hook uses
  // one of its own beside it, and the flag planted in the other one is not honoured.
  RunResult other = runInPrivateTmp("mkdir -m 700 /tmp/voxbell-agent" + std::string(flag) +
                                        " && chown -R 12345 /tmp/voxbell-agent",
                                    event);
  EXPECT_TRUE(linesWith(other.err, "unsafe permissions").empty()) << other.err;
  EXPECT_TRUE(linesWith(other.err, "Exiting: voxbell disabled").empty()) << other.err;
  EXPECT_FALSE(linesWith(other.err, "Event: Stop session=victim").empty()) << other.err;
  // A safe directory is used: the same flag disables the session.
  RunResult ok = runInPrivateTmp(std::string("mkdir -m 700 /tmp/voxbell-agent") + flag, event);
  EXPECT_EQ(messages(ok.err).back(), "Exiting: voxbell disabled for session=victim") << ok.err;
}

}  // namespace
}  // namespace voxbell::e2e
