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
      {"Bash", {"domain:x.example", "//tmp/**", "ls -la"}, "ls -la", true},
      // Lines an earlier release kept for prefixes, paths and domains grant nothing now.
      {"Bash", {"ls *", "npm run build:*"}, "ls -la", false},
      {"Bash", {"make build *"}, "make build", false},
      {"Read", {"//tmp/x/**", "//tmp/x/a"}, "/tmp/x/a", false},
      {"WebFetch", {"domain:allowed.example"}, "https://allowed.example/", false},
      // The tool decides the reading: a "//" rule of Bash is an exact command, a "domain:" rule
      // of Read a path.
      {"Bash", {"//tmp/**"}, "/tmp/a", false},
      {"Bash", {"//tmp/**"}, "//tmp/**", true},
      {"Read", {"domain:tmp"}, "domain:tmp", false},
      // A line that could not be granted today never matches, even byte for byte.
      {"Bash", {"npm test; rm -rf ~"}, "npm test; rm -rf ~", false},
      {"mcp__x", {"  "}, "  ", false},
      {"mcp__x", {"select 1"}, "select 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + ": " + c.rules.front() + " vs " + c.target);
    EXPECT_EQ(matchesAutoAcceptRules(c.rules, c.tool, c.target), c.match);
  }
}

}  // namespace
}  // namespace voxbell::permissions
