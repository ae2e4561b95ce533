#include "context/terminal_lines.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

TEST(Transcript, TheToolCallOfARequestAndWhatSettlesIt) {
  std::string dir = std::string(VOXBELL_FIXTURES_DIR) + "/life/";
  std::string path = dir + "permission-answered-in-terminal.jsonl";
  auto size = platform::regularFileSize(path);
  ASSERT_TRUE(size.has_value());
  json input = {{"command", "touch created.txt"}, {"description", "Create created.txt"}};
  EXPECT_EQ(toolUseIdBefore(path, *size, "Bash", input), "toolu_mock4627380003");
  EXPECT_EQ(toolUseIdBefore(path, *size, "Bash", json{{"command", "touch other.txt"}}),
            std::nullopt);
  EXPECT_EQ(toolUseIdBefore(path, *size, "Write", input), std::nullopt);
  EXPECT_EQ(toolUseIdBefore(path, 0, "Bash", input), std::nullopt);
  // The plan's call: the assistant line, not the request copy with an empty input.
  std::string plan =
      std::string(VOXBELL_FIXTURES_DIR) +
      "/home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl";
  auto planEvent = json::parse(platform::readFile(std::string(VOXBELL_FIXTURES_DIR) +
                                                  "/events/permission-request-exit-plan-mode.json")
                                   .value_or("{}"));
  EXPECT_EQ(toolUseIdBefore(plan, *platform::regularFileSize(plan), "ExitPlanMode",
                            planEvent["tool_input"]),
            "toolu_mock5630860009");

  // A call-started line (Claude Code 2.1.349) names the call too.
  std::string started =
      R"({"type":"call-started","toolUseId":"toolu_9","name":"Bash","input":)" + input.dump() + "}";
  EXPECT_EQ(toolCallIdOfLine(started, "Bash", input), "toolu_9");
  EXPECT_EQ(toolCallIdOfLine(started, "Bash", json{{"command", "x"}}), std::nullopt);

  struct Case {
    std::string line;
    bool result;
    std::optional<std::string> queued;
  } cases[] = {
      {R"({"type":"user","message":{"content":[{"tool_use_id":"toolu_1","type":"tool_result"}]}})",
       true, std::nullopt},
      {R"({"type":"user","message":{"content":[{"tool_use_id":"toolu_2","type":"tool_result"}]}})",
       false, std::nullopt},
      {R"({"type":"assistant","message":{"content":[{"id":"toolu_1","type":"tool_use"}]}})", false,
       std::nullopt},
      {R"({"type":"user","message":{"content":"toolu_1 tool_result"}})", false, std::nullopt},
      {R"({"type":"queue-operation","operation":"enqueue","content":"toolu_1"})", false, "toolu_1"},
      {R"({"type":"queue-operation","operation":"enqueue"})", false, ""},
      {R"({"type":"queue-operation","operation":"dequeue"})", false, std::nullopt},
      {R"({"type":"queue-operation","operation":"enqueue")", false, std::nullopt},  // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(isToolResultLine(c.line, "toolu_1"), c.result);
    EXPECT_EQ(queuedPromptOfLine(c.line), c.queued);
  }
  EXPECT_TRUE(isTaskNotification("<task-notification>\n<task-id>a1</task-id>"));
  EXPECT_FALSE(isTaskNotification("please look at <task-notification>"));
}

}  // namespace
}  // namespace voxbell::context
