#include "handlers/plan_review.h"

#include <gtest/gtest.h>

namespace voxbell::handlers {
namespace {

using hook::PermissionDecision;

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

}  // namespace
}  // namespace voxbell::handlers
