// What every agent must do, run for each agent's row on events recorded from it: a turn's end
// spoken and continued, a permission request allowed and refused with words, a prompt typed in
// the terminal ending a waiting prompt, a scripted run left alone, and the setup tool installing,
// checking and removing its registrations. Each agent's own file tests only what is its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "agents/agents.h"
#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

// One agent as the table drives it. Each event maker moves a recorded event of the agent into
// the sandbox (session `sid`), with the files it reads beside it.
struct Agent {
  std::string name;  // as --agent takes it
  // The hook's options as the agent's terminal runs it for `event` (its name, where the
  // registration names it), and as its scripted runs do.
  std::function<RunOptions(const Sandbox&, const std::string& event)> attended;
  std::function<RunOptions(const Sandbox&, const std::string& event)> scripted;
  std::string scriptedWhy;  // what the log says of a scripted run
  using Maker = std::function<json(const std::string& sid, const Sandbox&)>;
  Maker turnEnd;
  std::string turnEndEvent;
  std::string reply;   // the reply read out there
  Maker shellRequest;  // a request to run a shell command
  std::string requestEvent;
  std::function<std::string(const std::string& message)> refusal;  // "" message: a plain no
  std::string allowed;
  Maker typedPrompt;
  std::string typedEvent;
};

std::string jsonFile(const Sandbox& box, const std::string& name,
                     const std::vector<std::string>& lines) {
  std::string path = box.root + "/" + name;
  std::ofstream out(path);
  for (const auto& line : lines) out << line;
  return path;
}

RunOptions withArgs(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  RunOptions o;
  o.hookArgs = std::move(args);
  o.env = std::move(env);
  return o;
}

// The options with `variable` left out of the hook's environment.
RunOptions without(RunOptions o, const std::string& variable) {
  o.env.erase(variable);
  o.unsetEnv.push_back(variable);
  return o;
}

Agent claudeCode() {
  Agent a;
  a.name = "claude-code";
  a.attended = [](const Sandbox&, const std::string&) { return RunOptions{}; };
  a.scripted = [](const Sandbox&, const std::string&) {
    return withArgs({}, {{"CLAUDE_CODE_SESSION_ATTENDED", "0"}});
  };
  a.scriptedWhy = "CLAUDE_CODE_SESSION_ATTENDED=0";
  a.turnEnd = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("events/stop.json", sid, box, box.root + "/none.jsonl");
  };
  a.turnEndEvent = "Stop";
  a.reply = "Hello! This is the mock model.";
  a.shellRequest = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("events/permission-request-bash-make.json", sid, box, "");
  };
  a.requestEvent = "PermissionRequest";
  a.refusal = [](const std::string& message) {
    return json{{"hookSpecificOutput",
                 {{"hookEventName", "PermissionRequest"},
                  {"decision", {{"behavior", "deny"}, {"message", message}}}}}}
        .dump();
  };
  a.allowed =
      R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},"hookEventName":"PermissionRequest"}})";
  a.typedPrompt = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("events/user-prompt-submit.json", sid, box, "");
  };
  a.typedEvent = "UserPromptSubmit";
  return a;
}

// Codex and Qwen Code refuse with "behavior" and a message only when there is one.
std::string plainRefusal(const std::string& message) {
  json decision{{"behavior", "deny"}};
  if (!message.empty()) decision["message"] = message;
  return json{
      {"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}}
      .dump();
}

constexpr const char* kPlainAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// A recorded Codex rollout as its terminal UI writes one, or as `codex exec` does.
std::string codexRollout(const Sandbox& box, const std::string& sid, bool tui) {
  std::vector<std::string> lines;
  for (std::string line : recordedLines("codex/transcripts/permission-allowed.rollout.jsonl")) {
    if (tui && line.find("\"session_meta\"") != std::string::npos) {
      for (auto [from, to] : {std::pair{"\"codex_exec\"", "\"codex-tui\""},
                              std::pair{"\"source\":\"exec\"", "\"source\":\"cli\""}}) {
        if (auto at = line.find(from); at != std::string::npos) line.replace(at, strlen(from), to);
      }
    }
    lines.push_back(std::move(line));
  }
  return jsonFile(box, sid + (tui ? ".tui" : ".exec") + ".rollout.jsonl", lines);
}

Agent codex() {
  Agent a;
  a.name = "codex";
  a.attended = [](const Sandbox&, const std::string&) { return withArgs({"--agent", "codex"}); };
  a.scripted = a.attended;
  a.scriptedWhy = "codex exec";
  a.turnEnd = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("codex/events/Stop.json", sid, box, codexRollout(box, sid, true));
  };
  a.turnEndEvent = "Stop";
  a.reply = "FINAL: tool output seen";
  a.shellRequest = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("codex/events/PermissionRequest.Bash.json", sid, box,
                        codexRollout(box, sid, true));
  };
  a.requestEvent = "PermissionRequest";
  a.refusal = plainRefusal;
  a.allowed = kPlainAllow;
  a.typedPrompt = [](const std::string& sid, const Sandbox& box) {
    return sessionEvent("codex/events/UserPromptSubmit.json", sid, box,
                        codexRollout(box, sid, true));
  };
  a.typedEvent = "UserPromptSubmit";
  return a;
}

// As Qwen Code's terminal UI runs its hooks: the address of its messaging socket.
RunOptions qwenTerminal(const Sandbox& box, const std::string&) {
  return withArgs({"--agent", "qwen-code"},
                  {{"QWEN_HOME", box.root + "/qwen"},
                   {"QWEN_CODE_MESSAGING_SOCKET", box.root + "/qwen-socks/1.sock"}});
}

Agent qwenCode() {
  Agent a;
  a.name = "qwen-code";
  a.attended = qwenTerminal;
  a.scripted = [](const Sandbox& box, const std::string& event) {
    return without(qwenTerminal(box, event), "QWEN_CODE_MESSAGING_SOCKET");
  };
  a.scriptedWhy = "no terminal session: a headless qwen -p";
  auto event = [](const std::string& name) {
    return [name](const std::string& sid, const Sandbox& box) {
      std::string transcript =
          jsonFile(box, sid + ".jsonl", recordedLines("qwen/transcripts/tui-session.jsonl"));
      return sessionEvent("qwen/events/" + name, sid, box, transcript);
    };
  };
  a.turnEnd = event("Stop.json");
  a.turnEndEvent = "Stop";
  a.reply = "FINAL: tool output seen: Command: echo hi > out.txt";
  a.shellRequest = event("PermissionRequest.run_shell_command.json");
  a.requestEvent = "PermissionRequest";
  a.refusal = plainRefusal;
  a.allowed = kPlainAllow;
  a.typedPrompt = event("UserPromptSubmit.json");
  a.typedEvent = "UserPromptSubmit";
  return a;
}

// As Copilot CLI's terminal UI runs its hooks: the loader's process id, and the event named by
// its registration.
RunOptions copilotTerminal(const Sandbox& box, const std::string& event) {
  return withArgs({"--agent", "copilot-cli", "--event", event},
                  {{"COPILOT_HOME", box.root + "/copilot"},
                   {"COPILOT_LOADER_PID", std::to_string(::getppid())}});
}

// Copilot's recorded events file up to the hook's own line of its first turn's end.
constexpr long long kCopilotStop = 1797598199646;
constexpr size_t kCopilotStopLine = 42;

Agent copilotCli() {
  Agent a;
  a.name = "copilot-cli";
  a.attended = copilotTerminal;
  a.scripted = [](const Sandbox& box, const std::string& event) {
    return without(copilotTerminal(box, event), "COPILOT_LOADER_PID");
  };
  a.scriptedWhy = "no terminal: a copilot -p run";
  auto event = [](const std::string& name) {
    return [name](const std::string& sid, const Sandbox& box) {
      json e = fixtureJson("copilot/events/" + name);
      e["sessionId"] = sid;
      e["cwd"] = box.home();
      e.erase("transcriptPath");
      return e;
    };
  };
  a.turnEnd = [event](const std::string& sid, const Sandbox& box) {
    auto recorded = recordedLines("copilot/transcripts/tui-session.events.jsonl");
    recorded.resize(kCopilotStopLine);
    json stop = event("agentStop.json")(sid, box);
    stop["transcriptPath"] = jsonFile(box, sid + ".events.jsonl", recorded);
    stop["timestamp"] = kCopilotStop;
    return stop;
  };
  a.turnEndEvent = "agentStop";
  a.reply = "FINAL: you said: hello stop block";
  a.shellRequest = event("permissionRequest.bash.json");
  a.requestEvent = "permissionRequest";
  a.refusal = [](const std::string& message) {
    json out{{"behavior", "deny"}};
    if (!message.empty()) out["message"] = message;
    return out.dump();
  };
  a.allowed = R"({"behavior":"allow"})";
  a.typedPrompt = event("userPromptSubmitted.typed.json");
  a.typedEvent = "userPromptSubmitted";
  return a;
}

std::vector<Agent> everyAgent() { return {claudeCode(), codex(), qwenCode(), copilotCli()}; }

TEST(EveryAgent, TheTableHoldsEveryRow) {
  std::vector<std::string> tested;
  for (const Agent& a : everyAgent()) tested.push_back(a.name);
  std::vector<std::string> rows;
  for (const agents::AgentModel* agent : agents::all()) rows.emplace_back(agent->traits.name);
  EXPECT_EQ(tested, rows);
}

bool shows(const Exchange& e, const std::string& text) {
  return e.app.out.find(text) != std::string::npos;
}

TEST(EveryAgent, ATurnsEndIsSpokenAndTheAnswerContinuesIt) {
  for (const Agent& a : everyAgent()) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    std::string sid = uniqueSessionId("every-stop");
    json stop = a.turnEnd(sid, box);
    Exchange e = answeredBy(box, stop, "Also list the directory.", a.attended(box, a.turnEndEvent));
    EXPECT_EQ(e.hook.out, R"({"decision":"block","reason":"Also list the directory."})")
        << logLines(e.hook);
    EXPECT_TRUE(shows(e, "\"agent\":\"" + a.name + "\"")) << e.app.out;
    EXPECT_TRUE(shows(e, R"("status":"completed","summary":"Task complete")")) << e.app.out;
    EXPECT_TRUE(shows(e, "message (completed): " + a.reply)) << e.app.out;
    // An empty answer lets the turn end.
    EXPECT_EQ(answeredBy(box, stop, "", a.attended(box, a.turnEndEvent)).hook.out, "");
    removeSessionFiles(sid);
  }
}

TEST(EveryAgent, APermissionRequestIsAllowedOrRefusedWithTheUsersWords) {
  struct Case {
    std::string answer;
    std::string refusedWith;  // nullopt-like "-" for an allow
  } cases[] = {{"allow", "-"}, {" Use ls instead\n", "Use ls instead"}, {"deny", ""}};
  for (const Agent& a : everyAgent()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(a.name + " " + c.answer);
      Sandbox box;
      std::string sid = uniqueSessionId("every-perm");
      Exchange e =
          answeredBy(box, a.shellRequest(sid, box), c.answer, a.attended(box, a.requestEvent));
      EXPECT_EQ(e.hook.out, c.refusedWith == "-" ? a.allowed : a.refusal(c.refusedWith))
          << logLines(e.hook);
      EXPECT_TRUE(shows(e, R"("status":"permission","summary":"Run command?")")) << e.app.out;
      removeSessionFiles(sid);
    }
  }
}

TEST(EveryAgent, APromptTypedInTheTerminalEndsTheWaitingPrompt) {
  for (const Agent& a : everyAgent()) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    std::string sid = uniqueSessionId("every-typed");
    Running waiting = box.startHook(a.turnEnd(sid, box).dump(), a.attended(box, a.turnEndEvent));
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    std::ignore = box.hook(a.typedPrompt(sid, box).dump(), a.attended(box, a.typedEvent));
    RunResult r = finish(waiting);
    expectEndedByTypedPrompt(r, sid);
    EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
    removeSessionFiles(sid);
  }
}

TEST(EveryAgent, AScriptedRunIsLeftAloneUnlessAskedFor) {
  for (const Agent& a : everyAgent()) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    std::string sid = uniqueSessionId("every-scripted");
    json stop = a.turnEnd(sid, box);
    if (a.name == "codex") stop["transcript_path"] = codexRollout(box, sid, false);
    RunResult r = box.hook(stop.dump(), a.scripted(box, a.turnEndEvent));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(logLines(r)).back(), "Exiting: unattended session (" + a.scriptedWhy +
                                                "); VOXBELL_UNATTENDED=ask asks there too");
    EXPECT_TRUE(box.inboxRecords().empty());
    // Asked for: the prompt goes up there too.
    RunOptions ask = a.scripted(box, a.turnEndEvent);
    ask.hookArgs.insert(ask.hookArgs.end(), {"--unattended", "ask"});
    Exchange asked = answeredBy(box, stop, "Go on.", ask);
    EXPECT_EQ(asked.hook.out, R"({"decision":"block","reason":"Go on."})") << logLines(asked.hook);
    removeSessionFiles(sid);
  }
}

// The agent's registrations as status reads them back.
std::vector<std::string> registeredEvents(const json& status, const std::string& agent) {
  std::vector<std::string> events;
  for (const auto& r : status["registrations"]) {
    if (r.value("agent", "") == agent) events.push_back(r.value("event", ""));
  }
  return events;
}

TEST(EveryAgent, TheSetupToolInstallsChecksAndRemovesItsRegistrations) {
  for (const Agent& a : everyAgent()) {
    SCOPED_TRACE(a.name);
    Sandbox box;
    const agents::AgentModel& row = *agents::named(a.name);
    auto tool = [&box](std::vector<std::string> args) {
      args.insert(args.begin(), programPath("voxbell-hook-setup"));
      return run(args, "", box.options());
    };
    RunResult installed = tool({"install", "--agent", a.name});
    ASSERT_EQ(installed.exitStatus, 0) << installed.err;
    EXPECT_NE(tool({"install", "--agent", a.name}).out.find("already up to date"),
              std::string::npos);
    RunResult status = tool({"status", "--json"});
    json report = json::parse(status.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << status.out;
    ASSERT_FALSE(report["registrations"].empty()) << status.out;
    // The agent's own file in the user's home.
    std::string file = report["registrations"][0].value("file", "");
    EXPECT_EQ(file.rfind(box.home() + "/", 0), 0u) << file;
    std::vector<std::string> expected;
    for (const auto& e : row.registration.events) expected.emplace_back(e.event);
    EXPECT_EQ(registeredEvents(report, a.name), expected) << status.out;
    // Only what the user still has to do in the agent itself (trusting its hooks) is left.
    for (const auto& problem : report["problems"]) {
      EXPECT_EQ(problem.get<std::string>(), std::string(row.registration.untrusted));
    }
    ASSERT_EQ(tool({"uninstall", "--agent", a.name}).exitStatus, 0);
    json after = json::parse(tool({"status", "--json"}).out, nullptr, false);
    EXPECT_TRUE(registeredEvents(after, a.name).empty());
    auto left = platform::readFile(file);
    EXPECT_TRUE(!left || left->find("voxbell-hook") == std::string::npos) << *left;
  }
}

}  // namespace
}  // namespace voxbell::e2e
