#include "handlers/permission_prompt.h"

#include <gtest/gtest.h>

#include "hook/json_text.h"

namespace voxbell::handlers {
namespace {

using hook::PermissionRule;
using hook::PermissionSuggestion;
using hook::ToolInputData;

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
  PermissionOffer offer =
      permissionOffer(hook::AlwaysPolicy::offeredRules, "Bash", std::nullopt, std::nullopt);
  EXPECT_EQ(permissionPayload("Bash", "Run command?", "ls", offer, "").count("context"), 0u);
  auto payload = permissionPayload("Bash", "Run command?", "ls", offer, "I will list.");
  EXPECT_EQ(payload["context"], "I will list.");
  EXPECT_EQ(payload["suggestions"].size(), 4u);
}

}  // namespace
}  // namespace voxbell::handlers
