// A plan written in plan mode, approved or sent back by voice.
#pragma once

#include <string>

#include "hook/input.h"
#include "hook/output.h"

namespace voxbell::handlers {

// The one question a plan is put to the user with: "Approve this implementation plan?", with the
// options Approve and Reject.
[[nodiscard]] hook::ElicitationQuestion planQuestion();

// allow or deny from {"answers":[["allow"]]}-shaped text: the first answer, lower-cased, "allow"
// allows and "deny" denies; any other answer denies with the answer itself as the message;
// anything that is not such an object denies without a message.
[[nodiscard]] hook::PermissionResponse resolveExitPlanModeResponse(const std::string& response);

// Puts the plan to the user as one approve-or-reject question and prints the decision, or nothing
// when no answer comes. Returns when done.
void handleExitPlanModePermission(const hook::HookInput& input);

}  // namespace voxbell::handlers
