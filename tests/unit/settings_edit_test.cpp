#include "setup/settings_edit.h"

#include <gtest/gtest.h>

#include <map>

namespace voxbell::setup {
namespace {

using nlohmann::ordered_json;

const HookCommand kExec{"/opt/voxbell/voxbell-hook", {}, true};

const agents::AgentModel& claudeCode() { return *agents::named("claude-code"); }

ordered_json installedFor(ordered_json settings, const HookCommand& hook = kExec) {
  return withRegistrations(std::move(settings), hook, eventSpecs(claudeCode()));
}

ordered_json parsed(const std::string& text) {
  std::string error;
  auto doc = parseSettings(text, &error);
  EXPECT_TRUE(doc.has_value()) << error;
  return doc.value_or(ordered_json::object());
}

TEST(SettingsEdit, InstallIntoAnEmptyFileGivesExactlyOurRegistrations) {
  EXPECT_EQ(settingsText(installedFor(parsed("{}"))),
            R"({
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/voxbell/voxbell-hook",
            "args": [],
            "timeout": 1860
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "matcher": "*",
        "hooks": [
          {
            "type": "command",
            "command": "/opt/voxbell/voxbell-hook",
            "args": [],
            "timeout": 1860
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "matcher": "AskUserQuestion",
        "hooks": [
          {
            "type": "command",
            "command": "/opt/voxbell/voxbell-hook",
            "args": [],
            "timeout": 1860
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/voxbell/voxbell-hook",
            "args": []
          }
        ]
      }
    ]
  }
}
)");
}

TEST(SettingsEdit, RichSettingsKeepEverythingElseInPlace) {
  const std::string original = R"json({
  "model": "opus",
  "env": {
    "GREETING": "grüß dich \u2014 ✓"
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {
            "type": "command",
            "command": "/usr/local/bin/guard"
          }
        ]
      }
    ],
    "SessionStart": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "echo hi"
          }
        ]
      }
    ]
  },
  "permissions": {
    "allow": [
      "Bash(npm test)"
    ]
  }
}
)json";
  ordered_json before = parsed(original);
  ordered_json installed = installedFor(before);
  // Other members keep their order; our groups come after the user's own.
  EXPECT_EQ(installed.begin().key(), "model");
  EXPECT_EQ(installed["hooks"]["PreToolUse"].size(), 2u);
  EXPECT_EQ(installed["hooks"]["PreToolUse"][0]["matcher"], "Bash");
  EXPECT_EQ(installed["hooks"]["PreToolUse"][1]["matcher"], "AskUserQuestion");
  EXPECT_EQ(installed["hooks"].begin().key(), "PreToolUse");
  EXPECT_EQ(registrations(installed).size(), 4u);
  // A second install changes nothing; uninstall gives back the original settings.
  EXPECT_EQ(installedFor(installed), installed);
  EXPECT_EQ(settingsText(withoutRegistrations(installed)), settingsText(parsed(original)));
  EXPECT_EQ(withoutRegistrations(installed), before);
}

TEST(SettingsEdit, UnusualSpacingAndOlderRegistrations) {
  const std::string spaced =
      "{\"hooks\"  :{ \"Stop\":[ {\"hooks\":[{\"type\":\"command\",\"command\":"
      "\"'/old place/voxbell-hook'\"},{\"type\":\"command\",\"command\":\"say done\"}]}]},"
      "\n\n\t\"theme\":\"dark\"}";
  ordered_json installed = installedFor(parsed(spaced));
  // The old registration (shell form, quoted path) is replaced; the neighbour hook stays.
  ASSERT_EQ(installed["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(installed["hooks"]["Stop"][0]["hooks"].size(), 1u);
  EXPECT_EQ(installed["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  EXPECT_EQ(installed["hooks"]["Stop"][1]["hooks"][0]["command"], kExec.program);
  ordered_json removed = withoutRegistrations(installed);
  EXPECT_EQ(settingsText(removed),
            "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n"
            "            \"type\": \"command\",\n            \"command\": \"say done\"\n"
            "          }\n        ]\n      }\n    ]\n  },\n  \"theme\": \"dark\"\n}\n");
  EXPECT_EQ(settingsText(withoutRegistrations(installedFor(parsed("{}")))), "{}\n");
}

TEST(SettingsEdit, ShellFormQuotesOnlyWhatNeedsIt) {
  ordered_json installed =
      installedFor(parsed("{}"), {"/Users/me/My Tools/voxbell-hook", {}, false});
  EXPECT_EQ(installed["hooks"]["Stop"][0]["hooks"][0]["command"],
            "'/Users/me/My Tools/voxbell-hook'");
  EXPECT_FALSE(installed["hooks"]["Stop"][0]["hooks"][0].contains("args"));
  EXPECT_EQ(shellQuoted("/usr/local/bin/voxbell-hook"), "/usr/local/bin/voxbell-hook");
  EXPECT_EQ(shellQuoted("/a/it's"), "'/a/it'\\''s'");
  EXPECT_EQ(registrations(installed).front().program, "/Users/me/My Tools/voxbell-hook");
}

TEST(SettingsEdit, CodexRegistrationsRunTheHookForCodex) {
  ordered_json installed =
      withRegistrations(parsed("{}"), {"/opt/voxbell-hook", {"--agent", "codex"}, false},
                        eventSpecs(*agents::named("codex"), 90));
  EXPECT_EQ(installed["hooks"]["PermissionRequest"][0]["hooks"][0],
            parsed(R"({"type":"command","command":"/opt/voxbell-hook --agent codex",)"
                   R"("timeout":150})"));
  EXPECT_FALSE(installed["hooks"]["PermissionRequest"][0].contains("matcher"));
  EXPECT_EQ(installed["hooks"]["Stop"][0]["hooks"][0]["timeout"], 1860);
  EXPECT_FALSE(installed["hooks"].contains("PreToolUse"));  // a hook cannot answer its questions
  auto regs = registrations(installed);
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[0].command, "/opt/voxbell-hook --agent codex");
  EXPECT_EQ(regs[0].args, (std::vector<std::string>{"--agent", "codex"}));
  EXPECT_TRUE(registrationProblems({{"hooks.json", regs}}, eventSpecs(*agents::named("codex"), 90))
                  .empty());
}

// Each agent's registrations are what its row says: its events, matchers and time-outs, and the
// hook's own arguments naming it, read back as written in either form.
TEST(SettingsEdit, EveryAgentIsRegisteredAsItsRowSays) {
  for (const agents::AgentModel* agent : agents::all()) {
    for (bool exec : {true, false}) {
      SCOPED_TRACE(std::string(agent->traits.name) + (exec ? " exec" : " shell"));
      const std::vector<std::string> args{"--agent", std::string(agent->traits.name),
                                          "--permission-wait", "45"};
      bool namesEvent = agent->registration.namesEvent;
      ordered_json installed =
          withRegistrations(parsed("{}"), {"/My Tools/voxbell-hook", args, exec, false, namesEvent},
                            eventSpecs(*agent, 45));
      auto regs = registrations(installed);
      ASSERT_EQ(regs.size(), agent->registration.events.size());
      for (size_t i = 0; i < regs.size(); ++i) {
        const agents::RegisteredEvent& row = agent->registration.events[i];
        EXPECT_EQ(regs[i].event, row.event);
        EXPECT_EQ(regs[i].program, "/My Tools/voxbell-hook");
        std::vector<std::string> own = args;
        if (namesEvent) own.insert(own.end(), {"--event", std::string(row.event)});
        EXPECT_EQ(regs[i].args, own);
        EXPECT_EQ(regs[i].matcher.value_or(""), row.matcher);
        std::optional<double> timeout;
        if (row.waits == agents::Waits::forAnswer) timeout = 1860;
        if (row.waits == agents::Waits::forPermission) timeout = 105;
        if (row.waits == agents::Waits::forTurnEnd) {
          int wait = agent->traits.turnEndWait;
          timeout = wait > 0 ? wait + kTimeoutMargin : 1860;
        }
        EXPECT_EQ(regs[i].timeout, timeout);
      }
      EXPECT_TRUE(registrationProblems({{"f.json", regs}}, eventSpecs(*agent, 45)).empty());
      EXPECT_EQ(withoutRegistrations(installed), parsed("{}"));
    }
  }
}

// Qwen Code reads a time-out of 1000 or more as milliseconds: one that long is written so, and a
// registration copied from Claude Code's ("timeout": 1860, 1.86 s there) is a problem.
TEST(SettingsEdit, QwenTimeOutsAreWrittenAsQwenReadsThem) {
  const agents::AgentModel& qwen = *agents::named("qwen");
  auto timeouts = [&qwen](int permissionWait) {
    std::map<std::string, std::optional<double>> out;
    for (const auto& r : registrations(withRegistrations(
             parsed("{}"), {"/opt/voxbell-hook", {}, false}, eventSpecs(qwen, permissionWait)))) {
      out[r.event] = r.timeout;
    }
    return out;
  };
  auto usual = timeouts(0);
  EXPECT_EQ(usual["Stop"], 360);
  EXPECT_EQ(usual["PermissionRequest"], 180);
  EXPECT_EQ(usual["SessionEnd"], std::nullopt);
  EXPECT_EQ(timeouts(990)["PermissionRequest"], 1050000);
  const std::string hook = "/opt/voxbell-hook";
  auto problems = registrationProblems(
      {{"settings.json",
        {Registration{"Stop", hook, {}, hook, std::nullopt, 1860},
         Registration{"PermissionRequest", hook, {}, hook, std::nullopt, 1050000},
         Registration{"UserPromptSubmit", hook, {}, hook, std::nullopt, std::nullopt}}}},
      eventSpecs(qwen, 990));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "settings.json: Stop has a time-out of 1.86 s (the agent reads a value of 1000 or "
            "more as milliseconds), shorter than the 300 s the hook waits for your answer. Set "
            "\"timeout\": 360.");
  auto none = registrationProblems(
      {{"settings.json", {Registration{"Stop", hook, {}, hook, std::nullopt, std::nullopt}}}},
      eventSpecs(qwen));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(
      none[0].rfind("settings.json: Stop has no time-out: the agent cancels it after 60 s", 0), 0u)
      << none[0];
}

// A file of the hook's own that lists each event's commands directly (no groups), names the
// program with "exec" and the time-out "timeoutSec", holds a "version", and whose commands name
// their event: written so, read back, and emptied back to its members; a user's own command kept.
TEST(SettingsEdit, ACommandsFileIsWrittenAndReadAsItsShapeSays) {
  const agents::FileShape shape{false, "exec", "timeoutSec", R"({"version":1})", true};
  const std::vector<EventSpec> events{{"agentStop", "", 300, 30, 0, true, "timeoutSec"},
                                      {"sessionEnd", "", 0, 30, 0, true, "timeoutSec"}};
  const HookCommand hook{"/opt/voxbell-hook", {"--agent", "copilot-cli"}, true, false, true};
  ordered_json mine = parsed(R"({"hooks":{"agentStop":[{"type":"command","bash":"mine.sh"}]}})");
  ordered_json installed = withRegistrations(mine, hook, events, namedVoxbellHook, shape);
  EXPECT_EQ(
      installed.dump(),
      R"({"version":1,"hooks":{"agentStop":[{"type":"command","bash":"mine.sh"},)"
      R"({"type":"command","exec":"/opt/voxbell-hook","args":["--agent","copilot-cli",)"
      R"("--event","agentStop"],"timeoutSec":360}],"sessionEnd":[{"type":"command",)"
      R"("exec":"/opt/voxbell-hook","args":["--agent","copilot-cli","--event","sessionEnd"]}]}})");
  auto regs = registrations(installed);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].program, "/opt/voxbell-hook");
  EXPECT_EQ(regs[0].args,
            (std::vector<std::string>{"--agent", "copilot-cli", "--event", "agentStop"}));
  EXPECT_EQ(regs[0].timeout, 360);
  EXPECT_EQ(regs[0].matcher, std::nullopt);
  EXPECT_TRUE(registrationProblems({{"voxbell.json", regs}}, events).empty());
  EXPECT_EQ(withoutRegistrations(installed).dump(),
            R"({"version":1,"hooks":{"agentStop":[{"type":"command","bash":"mine.sh"}]}})");
  EXPECT_EQ(
      withoutRegistrations(withRegistrations(parsed("{}"), hook, events, namedVoxbellHook, shape)),
      parsed(R"({"version":1})"));
}

// A registration whose command line names another event than its own would take every event
// for that one; one naming none, where the agent's events do not say, could not tell them apart.
TEST(SettingsEdit, EachRegistrationNamesItsOwnEvent) {
  const std::vector<EventSpec> events{{"agentStop", "", 0, 30, 0, true, "timeoutSec"}};
  const std::string hook = "/opt/voxbell-hook";
  auto problems = registrationProblems(
      {{"voxbell.json",
        {Registration{"agentStop", hook, {"--event", "preToolUse"}, hook, std::nullopt, {}},
         Registration{"agentStop", hook, {"--agent", "copilot-cli"}, hook, std::nullopt, {}}}}},
      events);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0],
            "voxbell.json: agentStop names preToolUse on its command line (--event): the hook "
            "would take every agentStop for a preToolUse. Install again.");
  EXPECT_EQ(problems[1],
            "voxbell.json: agentStop does not name its event on its command line (--event "
            "agentStop), and the agent's events do not say which they are. Install again.");
  EXPECT_NE(problems[2].find("agentStop is registered 2 times"), std::string::npos);
}

TEST(SettingsEdit, InvalidJsonNamesLineAndColumn) {
  std::string error;
  EXPECT_FALSE(parseSettings("{\n  \"a\": 1,\n  oops\n}", &error).has_value());
  EXPECT_EQ(error.rfind("line 3, column 3", 0), 0u) << error;
  EXPECT_FALSE(parseSettings("[1]", &error).has_value());
  EXPECT_EQ(error, "the top level is not a JSON object");
}

TEST(SettingsEdit, ExecFormFromVersion) {
  struct Case {
    const char* version;
    bool exec;
  } cases[] = {{"2.1.348 (Claude Code)", true},
               {"2.1.139 (Claude Code)", true},
               {"2.1.138 (Claude Code)", false},
               {"2.0.99", false},
               {"3.0.0", true},
               {"", false},
               {"claude", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(versionAtLeast(c.version, claudeCode().registration.execFormSince), c.exec);
  }
}

TEST(SettingsEdit, RegistrationProblems) {
  const std::string hook = "/opt/voxbell-hook";
  auto R = [&hook](const char* event, std::optional<std::string> matcher,
                   std::optional<double> timeout) {
    return Registration{event, hook, {}, hook, std::move(matcher), timeout};
  };
  struct Case {
    const char* name;
    std::vector<RegisteredIn> all;
    std::vector<std::string> problems;  // each expected at the start of one problem, in order
  } cases[] = {
      {"as installed", {{"s.json", registrations(installedFor(parsed("{}")))}}, {}},
      {"an event taken for the end of a turn",
       {{"s.json", {R("SubagentStop", std::nullopt, std::nullopt)}}},
       {"s.json: SubagentStop is registered, but the hook takes every event it does not know"}},
      {"no time-out on a waiting event",
       {{"s.json", {R("Stop", std::nullopt, std::nullopt)}}},
       {"s.json: Stop has no time-out: the agent cancels it after 600 s"}},
      {"too short a time-out",
       {{"s.json", {R("PermissionRequest", "*", 1799.5)}}},
       {"s.json: PermissionRequest has a time-out of 1799.5 s, shorter than the 1800 s"}},
      {"a prompt submission needs none", {{"s.json", {R("UserPromptSubmit", {}, {})}}}, {}},
      {"PreToolUse for every tool",
       {{"s.json", {R("PreToolUse", std::nullopt, 1860)}}},
       {"s.json: PreToolUse matches every tool: a hook process starts for every tool call"}},
      {"PreToolUse for Bash too",
       {{"s.json", {R("PreToolUse", "AskUserQuestion|Bash", 1860)}}},
       {"s.json: PreToolUse matches \"AskUserQuestion|Bash\""}},
      {"registered twice",
       {{"a.json", {R("Stop", {}, 1860)}}, {"p/hooks.json", {R("Stop", {}, 1860)}}},
       {"Stop is registered 2 times (a.json, p/hooks.json)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problems = registrationProblems(c.all, eventSpecs(claudeCode()));
    ASSERT_EQ(problems.size(), c.problems.size());
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
    }
  }
}

}  // namespace
}  // namespace voxbell::setup
