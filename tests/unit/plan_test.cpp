#include "context/plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using voxbell::testing::TempDir;

constexpr double kNow = 1800000000.0;

struct PlanHome {
  TempDir home;
  std::string plans = home / ".claude/plans";
  std::string transcript = home / "t.jsonl";
  PlanHome() { EXPECT_TRUE(platform::createDirectories(plans)); }
  void plan(const std::string& name, const std::string& text, double ageSeconds) {
    std::string path = plans + "/" + name;
    ASSERT_TRUE(platform::writeFileReplacing(path, text));
    double when = kNow - ageSeconds;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec =
        static_cast<long>((when - static_cast<double>(static_cast<time_t>(when))) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  void slug(const std::string& s) {
    ASSERT_TRUE(
        platform::writeFileReplacing(transcript, R"({"type":"user","slug":")" + s + "\"}\n"));
  }
};

TEST(PlanLookup, BySlugWithTheStalenessRule) {
  struct Case {
    const char* name;
    double age;
    PlanAge mayBe;
    std::optional<std::string> plan;
    std::string line;
  } cases[] = {
      {"fresh", 5, PlanAge::mustBeFresh, "# Plan",
       "findPlanContent: matched plan via transcript slug 'my-plan'"},
      {"stale", 20, PlanAge::mustBeFresh, std::nullopt,
       "findPlanContent: plan file 'my-plan' is stale (20s old), skipping"},
      {"stale but not checked", 20, PlanAge::anyAge, "# Plan",
       "findPlanContent: matched plan via transcript slug 'my-plan'"},
      {"exactly 15.0 s is fresh", 15.0, PlanAge::mustBeFresh, "# Plan",
       "matched plan via transcript slug"},
      {"15.9 s is stale, shown as 15", 15.9, PlanAge::mustBeFresh, std::nullopt,
       "is stale (15s old), skipping"},
      {"modified in the future", -100, PlanAge::mustBeFresh, "# Plan",
       "matched plan via transcript slug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanHome h;
    h.slug("my-plan");
    h.plan("my-plan.md", "\n  # Plan \n\n", c.age);
    h.plan("newer.md", "other", 0);
    ::testing::internal::CaptureStderr();
    auto plan = findMostRecentPlanContent(h.transcript, c.mayBe, h.home.path, kNow);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(plan, c.plan);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

TEST(PlanLookup, SlugWithoutAUsablePlanNeverFallsBack) {
  for (const char* content : {"", " \n\t\n"}) {
    PlanHome h;
    h.slug("gone");
    if (*content != '\0') h.plan("gone.md", content, 1);
    h.plan("other.md", "other plan", 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(findMostRecentPlanContent(h.transcript, PlanAge::mustBeFresh, h.home.path, kNow),
              std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("findPlanContent: transcript slug 'gone' but file not found at " + h.plans +
                       "/gone.md"),
              std::string::npos)
        << err;
  }
}

TEST(PlanLookup, FallbackIsTheNewestMarkdownFile) {
  PlanHome h;
  h.plan("old.md", "old", 100);
  h.plan("new.md", " new \n", 50);
  h.plan("newest.MD", "capital", 1);
  h.plan("notes.txt", "text", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(findMostRecentPlanContent(std::nullopt, PlanAge::mustBeFresh, h.home.path, kNow),
            "new");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("findPlanContent: fell back to most recent plan file: " + h.plans + "/new.md"),
            std::string::npos);

  // A transcript without a slug falls back too; the newest unreadable plan gives nothing.
  h.slug("Not_A_Slug");
  h.plan("broken.md", "bad \xFF", 0);
  EXPECT_EQ(findMostRecentPlanContent(h.transcript, PlanAge::mustBeFresh, h.home.path, kNow),
            std::nullopt);

  TempDir empty;
  EXPECT_EQ(findMostRecentPlanContent(std::nullopt, PlanAge::mustBeFresh, empty.path, kNow),
            std::nullopt);
}

}  // namespace
}  // namespace voxbell::context
