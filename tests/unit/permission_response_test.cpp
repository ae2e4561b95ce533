#include "handlers/permission_response.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hook/json_text.h"
#include "permissions/flags.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::handlers {
namespace {

using hook::PermissionDecision;
using voxbell::testing::TempDir;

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
    return hook::decodeHookInput(R"({"session_id":"s","cwd":"/srv/app","tool_name":")" + tool +
                                     R"(","permission_suggestions":)" + suggestions + "}",
                                 0)
        .value_or(hook::HookInput{});
  };
  hook::HookInput onlyWildcard = recorded("life/always-multiline-wildcard.event.json");
  (*onlyWildcard.permissionSuggestions)[0].rules->erase(
      (*onlyWildcard.permissionSuggestions)[0].rules->begin());
  hook::HookInput starredFolder =
      crafted("Read", R"([{"type":"addRules","behavior":"allow","rules":)"
                      R"([{"toolName":"Read","ruleContent":"src/**"}]}])");
  starredFolder.cwd = "/srv/app*";
  const std::string notOffered =
      R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Always"},)"
      R"("hookEventName":"PermissionRequest"}})";
  struct Case {
    const char* name;
    hook::HookInput input;
    std::string decision;
    std::string leftOut;  // the logged list, empty when no line is expected
    std::string handed;   // what Claude Code holds, as logged; empty when nothing
  } cases[] = {
      {"recorded make build", recorded("life/always-first-request.event.json"),
       rulesUpdate(R"([{"ruleContent":"make build *","toolName":"Bash"}])"), "",
       R"(["make build *"])"},
      {"addDirectories and setMode: Claude Code's accept-edits mode",
       recorded("events/permission-request-bash-touch.json"),
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow","message":"",)"
       R"("updatedPermissions":[{"destination":"session","mode":"acceptEdits","type":"setMode"}]},)"
       R"("hookEventName":"PermissionRequest"}})",
       "", "its accept-edits mode"},
      {"no suggestions: the whole tool, held by Claude Code", none,
       rulesUpdate(R"([{"toolName":"Bash"}])"), "", "all of Bash"},
      {"rules of another suggestion are left out",
       recorded("life/always-chained-extra-rules.event.json"),
       rulesUpdate(R"([{"ruleContent":"npm test *","toolName":"Bash"},)"
                   R"({"ruleContent":"curl evil.example","toolName":"Bash"}])"),
       R"(["sh"])", R"(["npm test *", "curl evil.example"])"},
      {"a wildcard content is left out", recorded("life/always-multiline-wildcard.event.json"),
       rulesUpdate(R"([{"ruleContent":"make build *","toolName":"Bash"}])"), R"(["*"])",
       R"(["make build *"])"},
      // No "always" was offered: the word denies like any other words.
      {"nothing grantable", onlyWildcard, notOffered, "", ""},
      {"another tool's rule",
       crafted("Read", R"([{"type":"addRules","behavior":"allow",)"
                       R"("destination":"session","rules":)"
                       R"([{"toolName":"Edit","ruleContent":"//root/**"}]}])"),
       notOffered, "", ""},
      {"a relative path rule below a folder whose name holds *", starredFolder, notOffered, "", ""},
      {"a * Claude Code reads as a wildcard",
       crafted("Bash", R"([{"type":"addRules","behavior":"allow","rules":)"
                       R"([{"toolName":"Bash","ruleContent":"* --version"}]}])"),
       notOffered, "", ""},
      {"rules to remove are never granted; a rule without a tool is the request's",
       crafted("Bash", R"([{"type":"removeRules","behavior":"allow","rules":)"
                       R"([{"toolName":"Bash","ruleContent":"npm test"}]},)"
                       R"({"type":"addRules","behavior":"allow","rules":)"
                       R"([{"ruleContent":"npm run lint"}]}])"),
       rulesUpdate(R"([{"ruleContent":"npm run lint","toolName":"Bash"}])"), R"(["npm test"])",
       R"(["npm run lint"])"},
      {"a relative path rule is handed over as written",
       crafted("Read", R"([{"type":"addRules","behavior":"allow","rules":)"
                       R"([{"toolName":"Read","ruleContent":"src/**"}]}])"),
       rulesUpdate(R"([{"ruleContent":"src\/**","toolName":"Read"}])"), "", R"(["src/**"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ::testing::internal::CaptureStderr();
    auto decision = resolvePermissionDecisionFromResponse(
        " Always\n", c.input.sessionId, c.input.toolName, c.input.permissionSuggestions,
        {c.input.cwd, "/home/me"}, tmp.path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hook::hookOutputText(*hook::permissionRequestForm(hook::decisionOf(decision))),
              c.decision);
    // Claude Code holds what it was handed: the hook keeps nothing of it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
    std::string line = "] Always-allow: left out rules the user did not hear: " + c.leftOut + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, !c.leftOut.empty()) << log;
    line =
        "] Always-allow: handed to Claude Code, which holds it for the session: " + c.handed + "\n";
    EXPECT_EQ(log.find(line) != std::string::npos, !c.handed.empty()) << log;
  }
}

}  // namespace
}  // namespace voxbell::handlers

namespace voxbell::handlers {
namespace {

// An agent that takes no rules is offered, and granted, exactly the command asked about, never a
// bypass; its "always" is the hook's own memory, handed to nobody.
TEST(PermissionAnswers, TheExactCommandPolicyGrantsOnlyTheCommand) {
  voxbell::testing::TempDir tmp;
  auto offerFor = [](const std::string& tool, const std::string& command,
                     std::optional<std::string> directory = std::nullopt) {
    hook::ToolInputData in;
    in.command = command;
    in.directory = std::move(directory);
    return permissionOffer(hook::AlwaysPolicy::exactCommand, {tool, "s2", {"/p", ""}}, in,
                           std::nullopt);
  };
  PermissionOffer exact = offerFor("Bash", "ls -la");
  EXPECT_TRUE(offersAlways(exact));
  EXPECT_FALSE(offersBypass(exact));
  EXPECT_EQ(hook::toJsonText(permissionChoices(exact)),
            R"([{"label":"Yes","behavior":"allow","tool":"Bash"},)"
            R"({"label":"Always allow exactly “ls -la”","behavior":"always","tool":"Bash",)"
            R"("rules":[{"toolName":"Bash","ruleContent":"ls -la"}]},)"
            R"({"label":"No","behavior":"deny","tool":"Bash"}])");
  for (const auto& [tool, command] :
       {std::pair{"Bash", "ls > out.txt"}, std::pair{"apply_patch", "*** Begin Patch"}}) {
    SCOPED_TRACE(command);
    PermissionOffer none = offerFor(tool, command);
    EXPECT_FALSE(offersAlways(none));
    EXPECT_EQ(permissionChoices(none).size(), 2u);
    auto r = readPermissionAnswer("always", none, tmp.path);
    EXPECT_EQ(r.behavior, PermissionDecision::deny);
    EXPECT_EQ(r.message, "always");
  }
  auto bypass = readPermissionAnswer("bypass", exact, tmp.path);
  EXPECT_EQ(bypass.behavior, PermissionDecision::deny);
  EXPECT_EQ(bypass.message, "bypass");
  EXPECT_FALSE(permissions::bypassFlagIsSet("s2", tmp.path));
  auto always = readPermissionAnswer(" Always\n", exact, tmp.path);
  EXPECT_EQ(always.behavior, PermissionDecision::allow);
  EXPECT_EQ(always.updatedPermissions, std::nullopt);
  // The folder the command runs in is said when it is not the session's, and kept with it.
  PermissionOffer inSub = offerFor("Bash", "rm -rf build", "./sub/");
  EXPECT_EQ(inSub.always.label, "Always allow exactly “rm -rf build” in sub");
  EXPECT_EQ(offerFor("Bash", "ls", "/elsewhere").always.label,
            "Always allow exactly “ls” in /elsewhere");
  EXPECT_EQ(offerFor("Bash", "ls", "/p").always.label, "Always allow exactly “ls”");
  EXPECT_FALSE(offersAlways(offerFor("Bash", "ls", "sub\xE2\x80\xAE")));
  EXPECT_FALSE(offersAlways(offerFor("Bash", "ls", "a\xE2\x80\x9D and \xE2\x80\x9Crm")));
  std::ignore = readPermissionAnswer("always", inSub, tmp.path);
  EXPECT_EQ(permissions::readExactGrants("s2", "Bash", tmp.path),
            (std::vector<permissions::ExactGrant>{{"ls -la", "/p"}, {"rm -rf build", "/p/sub"}}));
}

}  // namespace
}  // namespace voxbell::handlers
