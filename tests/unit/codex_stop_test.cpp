/*
 * Checks the text handling around a Codex plan: which answers go back as an instruction, and how
 * the message that presents the plan is put together.
 */
#include "handlers/codex_stop.h"

#include <gtest/gtest.h>

namespace voxbell::handlers {
namespace {

// A bare verdict is recognised despite case, surrounding space and closing punctuation, as in "
// Approve.\n". It must be the whole answer, though: "approve it but use a toggle" goes back in
// full.
TEST(CodexPlan, OnlyWordsThatChangeThePlanGoBack) {
  struct Case {
    std::string response;
    std::optional<std::string> instruction;
  } cases[] = {
      // A bare choice is Codex's own dialog's to take: no instruction can approve.
      {"approve", std::nullopt},
      {" Approve.\n", std::nullopt},
      {"YES", std::nullopt},
      {"allow", std::nullopt},
      {"reject", std::nullopt},
      {"No!", std::nullopt},
      {"", std::nullopt},
      {"Keep the old button, add a shortcut", "Keep the old button, add a shortcut"},
      {" Use a toggle\n", "Use a toggle"},
      {"approve it but use a toggle", "approve it but use a toggle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(codexPlanAnswer(c.response), c.instruction);
  }
}

TEST(CodexPlan, TheMessageReadsTheReplyThePlanAndHowToImplementIt) {
  // Trailing line breaks of both parts are dropped before they are joined by one blank line. An
  // empty reply leaves no blank line at the top.
  EXPECT_EQ(codexPlanMessage("Here is my plan.\n\n", "# Plan\n\n- step 1\n"),
            std::string("Here is my plan.\n\n# Plan\n\n- step 1\n\n") + kCodexPlanNote);
  EXPECT_EQ(codexPlanMessage("", "# Plan"), std::string("# Plan\n\n") + kCodexPlanNote);
}

}  // namespace
}  // namespace voxbell::handlers
