/*
 * Checks the hook's command line in both directions: parseHookArguments turns words into
 * HookArguments, and hookArgumentList turns them back into words. Anything not understood is
 * collected in ignored and leaves its field at the default, so a bad argument does not stop the
 * parsing.
 */
#include "entry.h"

#include <gtest/gtest.h>

namespace voxbell {
namespace {

TEST(Entry, TheHooksOwnCommandLine) {
  HookArguments none = parseHookArguments({});
  EXPECT_EQ(none.agent, nullptr);
  // The pointer stays null when no agent is named; agentModel() then supplies the default one.
  EXPECT_EQ(&none.agentModel(), &agents::defaultAgent());
  EXPECT_EQ(none.permissionWaitSeconds, 0);
  HookArguments codex =
      parseHookArguments({"--agent", "codex", "--permission-wait", "90", "--unattended", "ask"});
  EXPECT_EQ(codex.agent, agents::named("codex"));
  EXPECT_EQ(codex.permissionWaitSeconds, 90);
  EXPECT_TRUE(codex.askWhenUnattended);
  EXPECT_TRUE(codex.ignored.empty());
  // A refused value takes its option along into ignored, in the order given, and the wait stays 0
  // rather than becoming -5.
  HookArguments odd = parseHookArguments({"--agent", "gemini", "--permission-wait", "-5", "-x"});
  EXPECT_EQ(odd.agent, nullptr);
  EXPECT_EQ(odd.permissionWaitSeconds, 0);
  EXPECT_EQ(odd.ignored,
            (std::vector<std::string>{"--agent", "gemini", "--permission-wait", "-5", "-x"}));
  EXPECT_TRUE(parseHookArguments({"--version"}).version);
  // The event a registration names, where the agent's events do not say: a name, nothing else.
  EXPECT_EQ(parseHookArguments({"--event", "agentStop"}).event, "agentStop");
  HookArguments strange = parseHookArguments({"--event", "stop;rm", "--event", ""});
  EXPECT_EQ(strange.event, "");
  EXPECT_EQ(strange.ignored, (std::vector<std::string>{"--event", "stop;rm", "--event", ""}));
}

// What the setup tool registers is what the hook reads back.
TEST(Entry, TheRegisteredCommandLineReadsBack) {
  for (const agents::AgentModel* agent : agents::all()) {
    SCOPED_TRACE(agent->traits.name);
    HookArguments written;
    written.agent = agent;
    // 75 differs from the default 0, so an option lost on the way would show.
    written.permissionWaitSeconds = 75;
    written.askWhenUnattended = true;
    written.event = "PermissionRequest";
    HookArguments read = parseHookArguments(hookArgumentList(written));
    EXPECT_EQ(read.agent, agent);
    EXPECT_EQ(read.permissionWaitSeconds, 75);
    EXPECT_TRUE(read.askWhenUnattended);
    EXPECT_EQ(read.event, "PermissionRequest");
    EXPECT_TRUE(read.ignored.empty());
  }
  // Defaults are not written out, so untouched arguments give an empty list.
  EXPECT_TRUE(hookArgumentList(HookArguments{}).empty());
}

}  // namespace
}  // namespace voxbell
