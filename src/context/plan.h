// The plan that belongs to the session: by the slug its transcript names, else the newest plan.
#pragma once

#include <optional>
#include <string>

namespace voxbell::context {

// Plans older than this (seconds since their last change) are stale for questions.
inline constexpr double kPlanStalenessSeconds = 15.0;

// Whether a plan named by the transcript may be older than kPlanStalenessSeconds.
enum class PlanAge { mustBeFresh, anyAge };

// The plan text (trimmed) from <home>/.claude/plans: the file named by the transcript's last
// slug, unless it is missing, blank or (`mustBeFresh`) stale, which gives nullopt; without a
// slug, the most recently modified ".md" file, whatever its age. Logs how it found the plan or why
// the slug's plan was refused. `now` is seconds since 1970.
[[nodiscard]] std::optional<std::string> findMostRecentPlanContent(
    const std::optional<std::string>& transcriptPath, PlanAge age, const std::string& home,
    double now);

// The same with the user's home directory and the current time.
[[nodiscard]] std::optional<std::string> findMostRecentPlanContent(
    const std::optional<std::string>& transcriptPath, PlanAge age);

}  // namespace voxbell::context
