#include "entry.h"

#include <gtest/gtest.h>

namespace voxbell {
namespace {

TEST(Entry, TheHooksOwnCommandLine) {
  HookArguments none = parseHookArguments({});
  EXPECT_EQ(none.agent, hook::Agent::claudeCode);
  EXPECT_EQ(none.permissionWaitSeconds, 0);
  HookArguments codex =
      parseHookArguments({"--agent", "codex", "--permission-wait", "90", "--unattended", "ask"});
  EXPECT_EQ(codex.agent, hook::Agent::codex);
  EXPECT_EQ(codex.permissionWaitSeconds, 90);
  EXPECT_TRUE(codex.askWhenUnattended);
  EXPECT_TRUE(codex.ignored.empty());
  HookArguments odd = parseHookArguments({"--agent", "gemini", "--permission-wait", "-5", "-x"});
  EXPECT_EQ(odd.agent, hook::Agent::claudeCode);
  EXPECT_EQ(odd.permissionWaitSeconds, 0);
  EXPECT_EQ(odd.ignored,
            (std::vector<std::string>{"--agent", "gemini", "--permission-wait", "-5", "-x"}));
  EXPECT_TRUE(parseHookArguments({"--version"}).version);
}

}  // namespace
}  // namespace voxbell
