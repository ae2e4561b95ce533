// Qwen Code's permission requests, questions and plans. Each reaches the hook as a permission
// request before Qwen Code shows its own dialog, and Qwen Code shows nothing while the hook waits,
// so each waits only the permission wait. Qwen Code takes no "allow" for a question or a plan (it
// shows its dialog anyway); a "deny" with a message skips the dialog and hands the model the
// message as the call's result: spoken answers and changes to a plan travel that way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hook/input.h"

namespace voxbell::handlers {

// What the user hears after a plan: where to approve it, and what their words do.
inline constexpr const char* kQwenPlanNote =
    "To carry out the plan, choose \"Yes\" when Qwen Code asks \"Would you like to proceed?\" in "
    "its terminal, once you answer here without changes. What you say here goes back to Qwen "
    "Code as changes to the plan.";

// The message that gives the model the user's spoken answers: "The user answered by voice:",
// then a line per question, "<header, else the question>: <the chosen labels, joined with ", ">"
// (from {"answers":[["a","b"],...]}, else the whole trimmed response for the first question).
// nullopt when the response answers no question.
[[nodiscard]] std::optional<std::string> qwenQuestionAnswer(
    const std::vector<hook::ElicitationQuestion>& questions, const std::string& response);

// The message that sends a plan back with the user's spoken changes; nullopt (Qwen Code then asks
// in its dialog) for an empty answer or a bare choice ("approve", "yes", "no", ...), which no
// message can carry out.
[[nodiscard]] std::optional<std::string> qwenPlanChanges(const std::string& response);

// A tool call (its name already read as Claude Code's equivalent, so that it reads as there):
// asked as every agent's request that holds its terminal, the call's own description as context.
void handleQwenPermissionRequest(const hook::HookInput& input);

// ask_user_question: the questions put to the user; the answers go back as a "deny" whose message
// is qwenQuestionAnswer. Nothing printed (Qwen Code asks in its dialog) without an answer.
void handleQwenQuestion(const hook::HookInput& input);

// exit_plan_mode: the plan read out with kQwenPlanNote; spoken changes go back as a "deny" with
// qwenPlanChanges (Qwen Code stays in plan mode), anything else prints nothing and Qwen Code's
// own dialog approves or rejects.
void handleQwenPlan(const hook::HookInput& input);

}  // namespace voxbell::handlers
