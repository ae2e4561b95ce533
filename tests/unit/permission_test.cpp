#include <gtest/gtest.h>

#include "handlers/permission_prompt.h"
#include "handlers/permission_request.h"
#include "handlers/permission_response.h"
#include "hook/json_text.h"
#include "permissions/flags.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::handlers {
namespace {

using hook::PermissionDecision;
using hook::PermissionRule;
using hook::PermissionSuggestion;
using hook::ToolInputData;
using voxbell::testing::TempDir;

TEST(PermissionText, ContentTable) {
  auto input = [](auto fill) {
    ToolInputData d;
    fill(d);
    return std::optional<ToolInputData>(d);
  };
  struct Case {
    std::string tool;
    std::optional<ToolInputData> in;
    std::string summary;
    std::string details;
  } cases[] = {
      {"Bash", input([](auto& d) { d.command = "ls /"; }), "Run command?", "ls /"},
      {"Bash", input([](auto&) {}), "Permission needed for Bash", ""},
      {"Bash", std::nullopt, "Permission needed for Bash", ""},
      {"Edit", input([](auto& d) {
         d.filePath = "a.txt";
         d.oldString = "x\ny";
         d.newString = "z";
       }),
       "Edit file?", "a.txt\n\n-x\n-y\n+z"},
      {"Edit", input([](auto& d) {
         d.filePath = "a";
         d.oldString = "a\n\nb";
         d.newString = "";
       }),
       "Edit file?", "a\n\n-a\n-\n-b\n+"},
      {"Edit", input([](auto& d) {
         d.filePath = "a";
         d.oldString = "r\r\nn";
         d.newString = "q";
       }),
       "Edit file?", "a\n\n-r\r\nn\n+q"},
      {"Edit", input([](auto& d) {
         d.filePath = "a";
         d.oldString = "x";
       }),
       "Edit file?", "a"},
      {"Edit", input([](auto& d) {
         d.oldString = "x";
         d.newString = "y";
       }),
       "Permission needed for Edit", ""},
      {"Write", input([](auto& d) { d.filePath = "/w"; }), "Write file?", "/w"},
      {"Read", input([](auto& d) { d.filePath = ""; }), "Read file?", ""},
      {"Glob", input([](auto& d) {
         d.pattern = "*.c";
         d.path = "src";
       }),
       "Search for files?", "*.c in src"},
      {"Grep", input([](auto& d) { d.path = "src"; }), "Search file contents?", ""},
      {"WebFetch", input([](auto&) {}), "Fetch URL?", ""},
      {"WebFetch", input([](auto& d) { d.url = "https://x"; }), "Fetch URL?", "https://x"},
      {"WebSearch", input([](auto& d) { d.query = "q"; }), "Web search?", "q"},
      {"mcp__x", input([](auto& d) { d.pattern = "p"; }), "Permission needed for mcp__x", "p"},
      {"mcp__x", std::nullopt, "Permission needed for mcp__x", "mcp__x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.details);
    PermissionText t = buildPermissionDetails(c.tool, c.in);
    EXPECT_EQ(t.summary, c.summary);
    EXPECT_EQ(t.details, c.details);
  }
  ToolInputData long600;
  long600.filePath = "f";
  long600.oldString = std::string(600, 'o');
  long600.newString = "";
  EXPECT_EQ(buildPermissionDetails("Edit", long600).details,
            "f\n\n-" + std::string(500, 'o') + "\n+");
}

TEST(PermissionChoices, SecondChoiceTable) {
  PermissionSuggestion setMode{"setMode", std::nullopt, std::nullopt, std::nullopt};
  PermissionSuggestion rules{"addRules",
                             std::vector<PermissionRule>{
                                 {{"toolName", "Bash"}, {"ruleContent", "//Users/me/work/app/**"}}},
                             "ALLOW", std::nullopt};
  PermissionSuggestion emptyRules{"addRules", std::vector<PermissionRule>{}, "allow", std::nullopt};
  PermissionSuggestion blankRule{"addRules", std::vector<PermissionRule>{{{"ruleContent", ""}}},
                                 "allow", std::nullopt};
  PermissionSuggestion wrongCase{"SetMode", std::nullopt, std::nullopt, std::nullopt};
  auto bash = [](std::vector<std::string> contents) {
    std::vector<PermissionRule> list;
    for (auto& c : contents) list.push_back({{"toolName", "Bash"}, {"ruleContent", c}});
    return PermissionSuggestion{"addRules", list, "allow", std::nullopt};
  };
  using List = std::vector<PermissionSuggestion>;
  struct Case {
    const char* name;
    std::optional<List> suggestions;
    std::string second;
  } cases[] = {
      {"none", std::nullopt,
       R"({"label":"Always allow Bash","behavior":"always","tool":"Bash","setMode":true})"},
      {"rules first", List{rules, setMode},
       R"({"label":"Always allow in \/\/Users\/me\/work\/app\/**","behavior":"always","tool":"Bash","rules":)"
       R"([{"toolName":"Bash","ruleContent":"\/\/Users\/me\/work\/app\/**"}]})"},
      {"setMode first", List{setMode, rules},
       R"({"label":"Allow all Bash this session","behavior":"always","tool":"Bash","setMode":true})"},
      {"empty rules skipped", List{emptyRules, wrongCase},
       R"({"label":"Always allow Bash","behavior":"always","tool":"Bash","setMode":true})"},
      {"no target", List{blankRule},
       R"({"label":"Always allow","behavior":"always","tool":"Bash","rules":[{"ruleContent":""}]})"},
      {"every granted rule named", List{bash({"npm test *", "curl evil.example"}), bash({"sh"})},
       R"({"label":"Always allow in npm test *, curl evil.example","behavior":"always","tool":"Bash",)"
       R"("rules":[{"toolName":"Bash","ruleContent":"npm test *"},)"
       R"({"toolName":"Bash","ruleContent":"curl evil.example"}]})"},
      {"a wildcard content is never named", List{bash({"make build *", "*"})},
       R"({"label":"Always allow in make build *","behavior":"always","tool":"Bash",)"
       R"("rules":[{"toolName":"Bash","ruleContent":"make build *"},)"
       R"({"toolName":"Bash","ruleContent":"*"}]})"},
      {"nothing grantable", List{bash({"*"})},
       R"({"label":"Always allow","behavior":"always","tool":"Bash",)"
       R"("rules":[{"toolName":"Bash","ruleContent":"*"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto choices = permissionPayloadSuggestions(c.suggestions, "Bash");
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(hook::toJsonText(choices[0]), R"({"label":"Yes","behavior":"allow","tool":"Bash"})");
    EXPECT_EQ(hook::toJsonText(choices[1]), c.second);
    EXPECT_EQ(
        hook::toJsonText(choices[2]),
        R"({"label":"Bypass permissions for this session","behavior":"bypass-perms","tool":"Bash"})");
    EXPECT_EQ(hook::toJsonText(choices[3]), R"({"label":"No","behavior":"deny","tool":"Bash"})");
  }
}

TEST(PermissionPayload, ContextOnlyWhenNotEmpty) {
  EXPECT_EQ(permissionPayload("Bash", "Run command?", "ls", std::nullopt, "").count("context"), 0u);
  auto payload = permissionPayload("Bash", "Run command?", "ls", std::nullopt, "I will list.");
  EXPECT_EQ(payload["context"], "I will list.");
  EXPECT_EQ(payload["suggestions"].size(), 4u);
}

TEST(PermissionAnswers, WordTable) {
  TempDir tmp;
  struct Case {
    std::string answer;
    PermissionDecision behavior;
    std::optional<std::string> message;
  } cases[] = {
      {"allow", PermissionDecision::allow, std::nullopt},
      {"  ALLOW \n", PermissionDecision::allow, std::nullopt},
      {"allow.", PermissionDecision::deny, "allow."},
      {"Deny", PermissionDecision::deny, std::nullopt},
      {"bypass-perms", PermissionDecision::deny, "bypass-perms"},
      {"  Use the Makefile target in src/FooBar\n", PermissionDecision::deny,
       "Use the Makefile target in src/FooBar"},
      {"\xC3\x89T\xC3\x89", PermissionDecision::deny, "\xC3\x89T\xC3\x89"},
      {"Always", PermissionDecision::allow, std::nullopt},
      {"BYPASS", PermissionDecision::allow, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ::testing::internal::CaptureStderr();
    auto r =
        resolvePermissionDecisionFromResponse(c.answer, "s1", "Bash", std::nullopt, {}, tmp.path);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.behavior, c.behavior);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_TRUE(permissions::bypassFlagIsSet("s1", tmp.path));
}

TEST(PermissionAnswers, AlwaysGrantsOnlyWhatTheChoiceNamed) {
  auto recorded = [](const std::string& relative) {
    auto bytes = platform::readFile(std::string(VOXBELL_FIXTURES_DIR) + "/" + relative);
    return hook::decodeHookInput(bytes.value_or(""), 0).value_or(hook::HookInput{});
  };
  auto rulesUpdate = [](const std::string& rules) {
    return R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"",)"
           R"("updatedPermissions":[{"behavior":"allow","destination":"session","rules":)" +
           rules + R"(,"type":"addRules"}]},"hookEventName":"PermissionRequest"}})";
  };
  hook::HookInput none = recorded("events/permission-request-bash-touch.json");
  none.permissionSuggestions.reset();
  auto crafted = [](const std::string& tool, const std::string& suggestions) {
    return hook::decodeHookInput(R"({"session_id":"s","cwd":"/work/app","tool_name":")" + tool +
                                     R"(","permission_suggestions":)" + suggestions + "}",
                                 0)
        .value_or(hook::HookInput{});
  };
  hook::HookInput onlyWildcard = recorded("life/always-multiline-wildcard.event.json");
  (*onlyWildcard.permissionSuggestions)[0].rules->erase(
      (*onlyWildcard.permissionSuggestions)[0].rules->begin());
  struct Case {
    const char* name;
    hook::HookInput input;
    std::string decision;
    std::string rulesFile;
    std::string leftOut;  // the logged list, empty when no line is expected
  } cases[] = {
      {"recorded make build", recorded("life/always-first-request.event.json"),
       rulesUpdate(R"([{"ruleContent":"make build *","toolName":"Bash"}])"), "make build *", ""},
      {"addDirectories and setMode: the tool only",
       recorded("events/permission-request-bash-touch.json"),
       rulesUpdate(R"([{"toolName":"Bash"}])"), "*", ""},
      {"no suggestions: the tool-wide choice", none, rulesUpdate(R"([{"toolName":"Bash"}])"), "*",
       ""},
      {"rules of another suggestion are left out",
       recorded("life/always-chained-extra-rules.event.json"),
       rulesUpdate(R"([{"ruleContent":"npm test *","toolName":"Bash"},)"
                   R"({"ruleContent":"curl evil.example","toolName":"Bash"}])"),
       "npm test *\ncurl evil.example", R"(["sh"])"},
      {"a wildcard content is left out", recorded("life/always-multiline-wildcard.event.json"),
       rulesUpdate(R"([{"ruleContent":"make build *","toolName":"Bash"}])"), "make build *",
       R"(["*"])"},
      {"nothing grantable: a plain allow", onlyWildcard,
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},)"
       R"("hookEventName":"PermissionRequest"}})",
       "", R"(["*"])"},
      {"another tool's rule is neither recorded nor handed over",
       crafted("Read", R"([{"type":"addRules","behavior":"allow","destination":"session",)"
                       R"("rules":[{"toolName":"Edit","ruleContent":"//root/**"}]}])"),
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":""},)"
       R"("hookEventName":"PermissionRequest"}})",
       "", R"(["//root/**"])"},
      {"rules to remove are never granted; a rule without a tool is the request's",
       crafted("Bash", R"([{"type":"removeRules","behavior":"allow","rules":)"
                       R"([{"toolName":"Bash","ruleContent":"npm test"}]},)"
                       R"({"type":"addRules","behavior":"allow","rules":)"
                       R"([{"ruleContent":"npm run lint"}]}])"),
       rulesUpdate(R"([{"ruleContent":"npm run lint","toolName":"Bash"}])"), "npm run lint",
       R"(["npm test"])"},
      {"a relative path rule is recorded absolute and handed over as written",
       crafted("Read", R"([{"type":"addRules","behavior":"allow","rules":)"
                       R"([{"toolName":"Read","ruleContent":"src/**"}]}])"),
       rulesUpdate(R"([{"ruleContent":"src\/**","toolName":"Read"}])"), "//work/app/src/**", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ::testing::internal::CaptureStderr();
    auto decision = resolvePermissionDecisionFromResponse(
        " Always\n", c.input.sessionId, c.input.toolName, c.input.permissionSuggestions,
        {c.input.cwd, "/home/me"}, tmp.path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hook::hookOutputText(hook::permissionDecision(decision)), c.decision);
    EXPECT_EQ(platform::readFile(tmp / (c.input.sessionId + "-autoaccept-" + c.input.toolName)),
              c.rulesFile);
    std::string line = "] Always-allow: left out rules the user did not hear: " + c.leftOut + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, !c.leftOut.empty()) << log;
  }
}

TEST(PermissionMemory, RulesFileMerging) {
  TempDir tmp;
  auto suggest = [](std::vector<std::string> contents) {
    return permissions::AlwaysAllowGrant{false, std::move(contents)};
  };
  std::string file = tmp / "s-autoaccept-Bash";
  auto write = [&](permissions::AlwaysAllowGrant grant, bool wholeTool) {
    grant.wholeTool = wholeTool;
    ::testing::internal::CaptureStderr();
    permissions::recordAlwaysAllowRules("s", "Bash", grant, tmp.path);
    return ::testing::internal::GetCapturedStderr();
  };
  std::string log = write(suggest({"A"}), false);
  EXPECT_NE(log.find("] Always-allow: wrote rules to " + file + ": [\"A\"]\n"), std::string::npos)
      << log;
  EXPECT_EQ(platform::readFile(file), "A");
  write(suggest({"B"}), false);
  write(suggest({"A"}), false);
  EXPECT_EQ(platform::readFile(file), "A\nB\nA");
  EXPECT_EQ(permissions::readRules("s", "Bash", tmp.path),
            (std::vector<std::string>{"A", "B", "A"}));
  log = write(suggest({"C"}), true);
  EXPECT_NE(log.find(": [\"*\"]\n"), std::string::npos);
  EXPECT_EQ(platform::readFile(file), "*");
  write(suggest({"D"}), false);
  EXPECT_EQ(platform::readFile(file), "*");

  // An "always" without rule contents creates an empty file, which the next one replaces.
  log = write({}, false);
  EXPECT_NE(log.find(": []\n"), std::string::npos);
  std::filesystem::remove(file);
  write({}, false);
  EXPECT_EQ(platform::readFile(file), "");
  EXPECT_EQ(permissions::readRules("s", "Bash", tmp.path), std::vector<std::string>{});
  write(suggest({"E"}), false);
  EXPECT_EQ(platform::readFile(file), "E");

  // Reading: empty pieces dropped, nothing trimmed; unusable names read as nothing.
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "s-autoaccept-Read", "A\n\n B\r\n"));
  EXPECT_EQ(permissions::readRules("s", "Read", tmp.path), (std::vector<std::string>{"A", " B\r"}));
  EXPECT_EQ(permissions::readRules("s", "Missing", tmp.path), std::nullopt);
  EXPECT_EQ(permissions::readRules("s/..", "Read", tmp.path), std::nullopt);
  EXPECT_EQ(permissions::formatRuleList({"a\"b", "c\\d\n"}), R"(["a\"b", "c\\d\n"])");
}

TEST(PermissionTarget, FirstPresentField) {
  hook::HookInput in;
  EXPECT_EQ(permissionTarget(in), "");
  in.toolInput = ToolInputData{};
  in.toolInput->query = "q";
  in.toolInput->url = "u";
  EXPECT_EQ(permissionTarget(in), "u");
  in.toolInput->command = "";
  EXPECT_EQ(permissionTarget(in), "");  // present but empty ends the search
  in.toolInput->filePath = "/f";
  EXPECT_EQ(permissionTarget(in), "/f");
}

}  // namespace
}  // namespace voxbell::handlers
