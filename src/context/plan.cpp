/*
 * Turns a session's transcript into the text of its plan. A slug found in the transcript settles
 * which file is meant, and a failure on that route ends the lookup; the scan for the newest file
 * runs only when there is no slug. Both routes pass their path to planText, which decides whether
 * the file's content counts as a plan.
 */
#include "context/plan.h"

#include "context/plan_slug.h"
#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::context {

using hook::log;

namespace {

// The trimmed text of a UTF-8 file; nullopt when it is unreadable, not UTF-8 or blank.
std::optional<std::string> planText(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
  std::string_view trimmed = text::trimWhitespaceAndNewlines(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> findMostRecentPlanContent(
    const std::optional<std::string>& transcriptPath, PlanAge planAge, const std::string& home,
    double now) {
  std::string plans = platform::joinPath(home, ".claude/plans");
  std::optional<std::string> slug;
  if (transcriptPath) slug = extractPlanSlug(*transcriptPath);
  if (slug) {
    std::string path = platform::joinPath(plans, *slug + ".md");
    auto plan = planText(path);
    // Falling through to the newest file here could return a different session's plan.
    if (!plan) {
      log("findPlanContent: transcript slug '" + *slug + "' but file not found at " + path);
      return std::nullopt;
    }
    if (planAge == PlanAge::mustBeFresh) {
      // When the modification time can't be read, the age check is skipped and the plan is
      // accepted.
      if (auto modified = platform::modificationTime(path)) {
        double age = now - *modified;
        // Exactly 15 seconds still passes: with now 1000, a file changed at 985 is kept and one
        // changed at 984 is refused.
        if (age > kPlanStalenessSeconds) {
          log("findPlanContent: plan file '" + *slug + "' is stale (" +
              std::to_string(static_cast<long long>(age)) + "s old), skipping");
          return std::nullopt;
        }
      }
    }
    log("findPlanContent: matched plan via transcript slug '" + *slug + "'");
    return plan;
  }

  if (!platform::pathExists(plans)) return std::nullopt;
  auto names = platform::listDirectory(plans);
  if (!names) return std::nullopt;
  std::optional<std::string> best;
  double bestTime = 0;
  for (const auto& name : *names) {
    // The length test comes first because size() - 3 is unsigned and would wrap for shorter names.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
    std::string path = platform::joinPath(plans, name);
    auto modified = platform::modificationTime(path);
    if (!modified) continue;
    // bestTime means nothing until best is set; on equal times the file listed first stays.
    if (!best || *modified > bestTime) {
      best = path;
      bestTime = *modified;
    }
  }
  if (!best) return std::nullopt;
  auto plan = planText(*best);
  if (!plan) return std::nullopt;
  log("findPlanContent: fell back to most recent plan file: " + *best);
  return plan;
}

std::optional<std::string> findMostRecentPlanContent(
    const std::optional<std::string>& transcriptPath, PlanAge age) {
  return findMostRecentPlanContent(transcriptPath, age, platform::homeDirectory(),
                                   platform::nowSeconds());
}

}  // namespace voxbell::context
