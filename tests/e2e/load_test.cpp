// Many hooks at once, as a busy user's agents start them: nothing is lost, cut or left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#include "harness.h"
#include "permissions/flags.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

constexpr const char* kBlock = R"({"decision":"block","reason":"allow"})";
constexpr const char* kAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},"hookEventName":"PermissionRequest"}})";

// One hook run: the event for its standard input and the exact output due, empty for events that
// ask nobody. The same index finds its process and its result.
struct Planned {
  json event;
  std::string expected;
};

TEST(Load, TwoHundredHooksOfTwentySessionsAtOnce) {
  Sandbox box;
  std::string prefix = uniqueSessionId("load");
  std::vector<Planned> plan;
  int prompts = 0;
  for (int i = 0; i < 200; ++i) {
    std::string sid = prefix + "-s" + std::to_string(i % 20);
    json e = {{"session_id", sid}, {"cwd", box.home()}};
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        e["hook_event_name"] = "Stop";
        e["last_assistant_message"] = "Reply " + std::to_string(i) + " with a / and \xC3\xA9";
        plan.push_back({e, kBlock});
        ++prompts;
        break;
      case 3:
      case 4:
      case 5:
        e["hook_event_name"] = "PermissionRequest";
        e["tool_name"] = "Bash";
        e["tool_input"] = {{"command", "make test-" + std::to_string(i)}};
        plan.push_back({e, kAllow});
        ++prompts;
        break;
      case 6:
      case 7:
        // In sessions of their own: a typed prompt ends the waits of its session.
        e["session_id"] = sid + "-typed";
        e["hook_event_name"] = "UserPromptSubmit";
        plan.push_back({e, ""});
        break;
      case 8:
        e["hook_event_name"] = "Notification";
        plan.push_back({e, ""});
        break;
      default:
        e["hook_event_name"] = "PreToolUse";
        e["tool_name"] = "Bash";
        e["tool_input"] = {{"command", "ls"}};
        plan.push_back({e, ""});
    }
  }
  std::string appLog = box.root + "/standin.out";
  Running app = box.startStandin(
      {"--answer", "allow", "--repeat", "--count", std::to_string(prompts), "--timeout", "120"},
      appLog);
  std::vector<Running> hooks;
  hooks.reserve(plan.size());
  for (const auto& p : plan) hooks.push_back(box.startHook(p.event.dump()));
  std::vector<RunResult> results;
  for (auto& h : hooks) results.push_back(finish(h));
  std::ignore = finish(app);
  std::string standinOut = platform::readFile(appLog).value_or("");

  const std::regex wellFormed(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[\d+\] .*)");
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(plan[i].event.dump());
    EXPECT_EQ(results[i].exitStatus, 0);
    EXPECT_EQ(results[i].out, plan[i].expected) << results[i].err;
    std::istringstream lines(results[i].err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, wellFormed)) << line;
    }
  }
  // Every record the app read was whole JSON; nothing half-written is left in the inbox.
  std::istringstream seen(standinOut);
  int records = 0;
  for (std::string line; std::getline(seen, line);) {
    if (line.rfind("inbox record: ", 0) != 0) continue;
    ++records;
    EXPECT_FALSE(json::parse(line.substr(14), nullptr, false).is_discarded()) << line;
  }
  EXPECT_GE(records, prompts);
  EXPECT_TRUE(box.strayInboxFiles().empty());
  for (const auto& record : box.inboxRecords()) {
    EXPECT_FALSE(json::parse(record, nullptr, false).is_discarded()) << record;
  }
  // The shared log holds every line of these runs whole (in the older file too, should it have
  // been rotated meanwhile).
  auto log = platform::readFile("/tmp/voxbell-agent/debug.log");
  ASSERT_TRUE(log.has_value());
  std::istringstream all(platform::readFile("/tmp/voxbell-agent/debug.log.1").value_or("") + *log);
  int ours = 0;
  for (std::string line; std::getline(all, line);) {
    if (line.find(prefix) == std::string::npos) continue;
    ++ours;
    EXPECT_TRUE(std::regex_match(line, wellFormed)) << line;
  }
  EXPECT_GE(ours, 200 * 2);
  // Prompts without a file key leave no files but the session's markers; none leaves a
  // temporary file.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/tmp/voxbell-agent", ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    bool stopFile = name.find("-stop-") != std::string::npos;
    auto endsWith = [&name](std::string_view end) {
      return name.size() > end.size() &&
             name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(stopFile || endsWith("-prompt-typed") || endsWith("-withdrawn")) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  removeSessionFiles(prefix);
}

// The hook keeps exact commands only for agents that take no rules (Qwen Code here): fifty answers
// racing may lose some by design, but what is kept is whole and sealed.
TEST(Load, FiftyConcurrentAlwaysAnswersLeaveWholeGrants) {
  Sandbox box;
  std::string sid = uniqueSessionId("load-always");
  Running app =
      box.startStandin({"--answer", "always", "--repeat", "--count", "50", "--timeout", "120"},
                       box.root + "/standin.out");
  RunOptions qwen;
  qwen.hookArgs = {"--agent", "qwen-code"};
  qwen.env["QWEN_HOME"] = box.root + "/qwen";
  qwen.env["QWEN_CODE_MESSAGING_SOCKET"] = box.root + "/qwen.sock";
  std::vector<Running> hooks;
  for (int i = 0; i < 50; ++i) {
    json e = {{"session_id", sid},
              {"cwd", box.home()},
              {"hook_event_name", "PermissionRequest"},
              {"tool_name", "run_shell_command"},
              {"tool_input", {{"command", "run " + std::to_string(i)}}}};
    hooks.push_back(box.startHook(e.dump(), qwen));
  }
  for (auto& h : hooks) {
    RunResult r = finish(h);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(
        r.out,
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})")
        << r.err;
  }
  std::ignore = finish(app);
  auto grants = permissions::readExactGrants(sid, "Bash");
  EXPECT_GE(grants.size(), 1u);
  for (const auto& g : grants) {
    EXPECT_TRUE(std::regex_match(g.command, std::regex("run \\d+"))) << g.command;
    EXPECT_EQ(g.folder, box.home());
  }
  removeSessionFiles(sid);
}

// Counts how often the process's main thread has gone to sleep by itself; each wake-up followed by
// a new wait adds one. Matching at the start of the line skips "nonvoluntary_ctxt_switches:", and
// 24 is the length of the label. Gives -1 when the status cannot be read.
long voluntarySwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// Run alone: the waiting hook counts every file another test creates in the scratch directory.
TEST(Load, ANeighboursLogLinesDoNotWakeAWaitingHook) {
  Sandbox box;
  std::string sid = uniqueSessionId("neighbour");
  Running hook = box.startHook(stopEvent(sid, box).dump());
  ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
  // Lets the work around showing the prompt settle, so that its switches fall before the baseline.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = voluntarySwitches(hook.pid);
  // 200 lines in two seconds, each appended as a hook appends its log lines.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(platform::appendFile(std::string(kScratch) + "/debug.log",
                                     "[2026-01-01T00:00:00Z] [1] a neighbour's line\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken before the hook is ended, while its status can still be read. A hook woken by each line
  // would show about 200 here; one check a second over two seconds gives only a few.
  long woken = voluntarySwitches(hook.pid) - before;
  ::kill(hook.pid, SIGTERM);
  std::ignore = finish(hook);
  // The schedule's own checks (one a second) and little else.
  EXPECT_LE(woken, 10) << woken << " wake-ups beside 200 log lines";
  removeSessionFiles(sid);
}

}  // namespace
}  // namespace voxbell::e2e
