// A plan the agent proposes. Where the agent takes an approval from a hook, the plan is put as one
// approve-or-reject question and the answer is its permission decision; elsewhere only the agent's
// own dialog approves it: the plan is read out with the row's note, and spoken changes go back by
// the event's route (a refusal the model reads, or the turn's next instruction).
#pragma once

#include <optional>
#include <string>

#include "context/git.h"
#include "handlers/kind.h"
#include "hook/output.h"

namespace voxbell::handlers {

// The one question a plan is approved with by voice: "Approve this implementation plan?", with
// the options Approve and Reject.
[[nodiscard]] hook::ElicitationQuestion planQuestion();

// allow or deny from {"answers":[["allow"]]}-shaped text: the first answer, lower-cased, "allow"
// allows and "deny" denies; any other answer denies with the answer itself as the message;
// anything that is not such an object denies without a message.
[[nodiscard]] hook::PermissionResponse resolveExitPlanModeResponse(const std::string& response);

// A plan read out: the turn's reply (may be empty), the plan, and whether it is a turn's end's
// (its files are then the turn's end's).
struct PlanShown {
  std::string reply;
  std::string plan;
  bool atTurnEnd = false;
};

// The read-out plan's message: the reply, the plan and the row's note, each trimmed, a blank line
// between them.
[[nodiscard]] std::string planMessage(const PlanShown& shown, std::string_view note);

// The changes a spoken answer to a read-out plan asks for: the user's trimmed words; nullopt (the
// agent's own dialog then asks) for an empty answer and for a bare choice ("approve", "allow",
// "yes", "reject", "deny", "no"), which no words can carry out.
[[nodiscard]] std::optional<std::string> planChanges(const std::string& response);

// Reads the plan out for the row's wait, naming the agent's terminal as where it is approved;
// changes go back by the route: as the turn's next instruction, or as a refusal whose message
// asks for them. Nothing is printed without changes.
void askPlanReadOut(const hook::HookInput& input, const Asking& asking,
                    const context::ProjectInfo& project, const PlanShown& shown);

// A plan at the event that proposes it (the row's reader finds it): approved or sent back by
// voice where the route is a permission decision, else read out (askPlanReadOut).
extern const PromptKind kPlan;

}  // namespace voxbell::handlers
