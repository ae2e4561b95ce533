#include "permissions/rules.h"

#include <gtest/gtest.h>

namespace voxbell::permissions {
namespace {

TEST(AutoAcceptRules, EachLineReadForItsTool) {
  struct Case {
    std::string tool;
    std::vector<std::string> rules;
    std::string target;
    bool match;
  } cases[] = {
      {"Bash", {"*"}, "", true},
      {"Bash", {"npm test", "*"}, "anything at all", true},
      {"Bash", {"npm test"}, "", false},
      {"Bash", {"domain:x.example", "//tmp/**", "ls *"}, "ls -la", true},
      // The tool decides the reading: a "//" rule of Bash is a command, a "domain:" rule of
      // Read a path.
      {"Bash", {"//tmp/**"}, "/tmp/a", false},
      {"Read", {"domain:tmp"}, "https://tmp/", false},
      // A line that could not be recorded today never matches.
      {"Bash", {"npm test; *"}, "npm test; rm -rf ~", false},
      {"Read", {"//**"}, "/etc/hostname", false},
      {"Read", {"//*/**"}, "/etc/hostname", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + ": " + c.rules.front() + " vs " + c.target);
    EXPECT_EQ(matchesAutoAcceptRules(c.rules, c.tool, {c.target, "/"}), c.match);
  }
}

}  // namespace
}  // namespace voxbell::permissions
