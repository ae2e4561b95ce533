/*
 * Feeds answersMap raw response texts against two fixed questions and compares the resulting map
 * from question text to answer, then checks the exact JSON that serializeElicitation writes, with
 * and without a context.
 */
#include "handlers/question.h"

#include <gtest/gtest.h>

namespace voxbell::handlers {
namespace {

using hook::ElicitationQuestion;
using Answers = std::map<std::string, std::string>;

const std::vector<ElicitationQuestion> kTwo{{"Colors?", std::nullopt, {}, true},
                                            {"Size?", std::nullopt, {}, false}};

TEST(AnswersMap, Table) {
  struct Case {
    std::string response;
    Answers answers;
  } cases[] = {
      {R"({"answers":[["Red","Blue"],["Small"]]})", {{"Colors?", "Red, Blue"}, {"Size?", "Small"}}},
      {R"({"answers":[["Red"]],"other":1})", {{"Colors?", "Red"}}},
      {R"({"answers":[[],["Small"],["surplus"]]})", {{"Colors?", ""}, {"Size?", "Small"}}},
      {R"({"answers":[]})", {}},
      {"Blue\n", {{"Colors?", "Blue"}}},
      {"  Blue  ", {{"Colors?", "  Blue  "}}},
      {R"({"answers":[[1]]})", {{"Colors?", R"({"answers":[[1]]})"}}},
      {R"({"answers":["Red"]})", {{"Colors?", R"({"answers":["Red"]})"}}},
      {"\n[1,2]\r\n", {{"Colors?", "[1,2]"}}},
  };
  // Lists of strings are matched to the questions by position: [["Red"]] leaves Size? out, and a
  // surplus third list is dropped. Any other shape, such as [[1]], becomes the first question's
  // answer whole, losing its outer line breaks but keeping its spaces.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(answersMap(kTwo, c.response), c.answers);
  }
  // Both questions share one map key, so the later answer, b, replaces a.
  std::vector<ElicitationQuestion> same{{"Q?", std::nullopt, {}, std::nullopt},
                                        {"Q?", std::nullopt, {}, std::nullopt}};
  EXPECT_EQ(answersMap(same, R"({"answers":[["a"],["b"]]})"), (Answers{{"Q?", "b"}}));
}

TEST(ElicitationData, JsonWithOptionalContext) {
  ElicitationData data{{{"Q/1?", "H", {{"A", "d"}}, false}}, std::nullopt};
  EXPECT_EQ(serializeElicitation(data),
            R"({"questions":[{"question":"Q\/1?","header":"H","options":[{"label":"A",)"
            R"("description":"d"}],"multiSelect":false}]})");
  data.context = "# Plan";
  // The expected tail is exactly 20 characters long, hence the offset from the end.
  EXPECT_EQ(serializeElicitation(data)->substr(serializeElicitation(data)->size() - 20),
            R"(,"context":"# Plan"})");
}

}  // namespace
}  // namespace voxbell::handlers
