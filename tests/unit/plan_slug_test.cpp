#include "context/plan_slug.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

TEST(PlanSlug, LastWellFormedMatchWins) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> slug;
  } cases[] = {
      {"last of two", R"({"slug":"first-one"} {"slug":"second-2"})", "second-2"},
      {"capitals never match", R"({"slug":"good"} {"slug":"Bad"})", "good"},
      {"underscore never matches", R"({"slug":"good"} {"slug":"bad_one"})", "good"},
      {"white space around the colon", "\"slug\" \t\r\n:\xE2\x80\x83\xC2\xA0\"spaced\"", "spaced"},
      {"vertical tab is not white space here", "\"slug\"\x0B:\"x\"", std::nullopt},
      {"inside a JSON string the quotes are escaped", R"({"text":"\"slug\":\"inner\""})",
       std::nullopt},
      {"empty value", R"("slug":"")", std::nullopt},
      {"matches do not overlap", R"("slug":"x"slug":"y")", "x"},
      {"none", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastPlanSlugIn(c.text), c.slug);
  }
}

TEST(PlanSlug, LongMatchesNeedNoStack) {
  std::string text =
      "\"slug\"" + std::string(200000, ' ') + ":\"" + std::string(300000, 'a') + "\"";
  EXPECT_EQ(lastPlanSlugIn(text).value_or("").size(), 300000u);
}

TEST(PlanSlug, RealTranscriptAndUnreadableFiles) {
  std::string real =
      std::string(VOXBELL_FIXTURES_DIR) +
      "/home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl";
  EXPECT_EQ(extractPlanSlug(real), "plan-a-hello-world-recursive-quilt");
  TempDir tmp;
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "bad.jsonl", "\"slug\":\"s\"\xFF"));
  for (const std::string& path : {tmp / "bad.jsonl", tmp / "missing.jsonl", tmp.path}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(extractPlanSlug(path), std::nullopt);
  }
}

}  // namespace
}  // namespace voxbell::context
