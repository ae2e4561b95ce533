/*
 * Checks how answers to a plan are read and how a plan is read out. resolveExitPlanModeResponse
 * turns a JSON answer into allow or deny. planChanges instead takes plain words and returns only
 * those that ask for a change, and planMessage joins the reply, the plan and a closing note into
 * one text.
 */
#include <gtest/gtest.h>

#include "handlers/plan.h"

namespace voxbell::handlers {
namespace {

using hook::PermissionDecision;

// Only the first string of the first list counts, so "ignored" and "x" have no effect. Text that
// is not JSON, an empty list or a number in that place denies without a message, even the bare
// word allow.
TEST(ExitPlanModeResponse, Table) {
  struct Case {
    std::string response;
    PermissionDecision behavior;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"answers":[["allow"]]})", PermissionDecision::allow, std::nullopt},
      {R"({"answers":[["ALLOW","ignored"],["x"]]})", PermissionDecision::allow, std::nullopt},
      {R"({"answers":[["Deny"]]})", PermissionDecision::deny, std::nullopt},
      {R"({"answers":[["Approve"]]})", PermissionDecision::deny, "Approve"},
      {R"({"answers":[["Use Postgres, not SQLite."]]})", PermissionDecision::deny,
       "Use Postgres, not SQLite."},
      {"allow", PermissionDecision::deny, std::nullopt},
      {R"({"answers":[]})", PermissionDecision::deny, std::nullopt},
      {R"({"answers":[[]]})", PermissionDecision::deny, std::nullopt},
      {R"({"answers":[[1]]})", PermissionDecision::deny, std::nullopt},
      {"\n\n {\"answers\":[[\"allow\"]]} \n", PermissionDecision::allow, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    auto r = resolveExitPlanModeResponse(c.response);
    EXPECT_EQ(r.behavior, c.behavior);
    EXPECT_EQ(r.message, c.message);
  }
}

// A bare choice is recognised despite case, spaces or a closing . or !, but only as the whole
// answer.
TEST(ReadOutPlan, OnlyWordsThatChangeThePlanGoBack) {
  struct Case {
    std::string response;
    std::optional<std::string> instruction;
  } cases[] = {
      // A bare choice is the agent's own dialog's to take: no words can approve.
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
    EXPECT_EQ(planChanges(c.response), c.instruction);
  }
}

TEST(ReadOutPlan, TheMessageReadsTheReplyThePlanAndTheNote) {
  const std::string note = "Approve it in the terminal.";
  // Line breaks at the end of each part are dropped and the parts joined by one blank line.
  EXPECT_EQ(planMessage({"Here is my plan.\n\n", "# Plan\n\n- step 1\n"}, note + "\n"),
            "Here is my plan.\n\n# Plan\n\n- step 1\n\n" + note);
  // An empty reply is skipped and leaves no blank line at the top.
  EXPECT_EQ(planMessage({"", "# Plan"}, note), "# Plan\n\n" + note);
}

}  // namespace
}  // namespace voxbell::handlers
