#include "context/transcript.h"

#include <gtest/gtest.h>

#include "context/lines.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

std::string assistant(const std::string& content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + "}}";
}

TEST(LastAssistantMessage, EdgeCases) {
  const std::string text = R"([{"type":"text","text":"Earlier reply"}])";
  const std::string toolUse = R"([{"type":"tool_use","name":"Bash","input":{"command":"ls"}}])";
  struct Case {
    const char* name;
    std::string transcript;
    std::optional<std::string> reply;
  } cases[] = {
      {"tool-use-only last line is skipped", assistant(text) + "\n" + assistant(toolUse) + "\n",
       "Earlier reply"},
      {"text blocks joined by one line feed",
       assistant(R"([{"type":"text","text":"A"},{"type":"tool_use","name":"X"},)"
                 R"({"type":"text","text":""},{"type":"text","text":"B"}])"),
       "A\n\nB"},
      {"string content is not trimmed", assistant(R"("   ")"), "   "},
      {"type must be exactly assistant",
       assistant(text) + "\n" + R"({"type":"Assistant","message":{"content":"no"}})",
       "Earlier reply"},
      {"cut-off last line", assistant(text) + "\n" + R"({"type":"assistant","message":{"con)",
       "Earlier reply"},
      {"a malformed question in a tool-use block empties the content",
       assistant(text) + "\n" +
           assistant(R"([{"type":"text","text":"hidden"},{"type":"tool_use","input":)"
                     R"({"questions":[{"header":"x"}]}}])"),
       "Earlier reply"},
      {"number content reads as empty", assistant(text) + "\n" + assistant("5"), "Earlier reply"},
      {"wrong-typed slug makes the line undecodable",
       assistant(text) + "\n" + R"({"type":"assistant","slug":5,"message":{"content":"later"}})",
       "Earlier reply"},
      {"a null key is absent", R"({"type":"assistant","slug":null,"message":{"content":"ok"}})",
       "ok"},
      {"Unicode line separators split lines",
       assistant(text) + "\xE2\x80\xA8" + assistant(R"("after LS")") + "\xC2\x85" + "{}",
       "after LS"},
      {"CRLF line ends", assistant(R"("one")") + "\r\n" + assistant(toolUse) + "\r\n", "one"},
      {"no assistant line at all", R"({"type":"user","message":{"content":"hi"}})", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lastAssistantMessageIn(c.transcript), c.reply);
  }
}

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

TEST(TranscriptFiles, RealTranscriptAndUnreadableFiles) {
  std::string real =
      std::string(VOXBELL_FIXTURES_DIR) +
      "/home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl";
  EXPECT_EQ(extractPlanSlug(real), "plan-a-hello-world-recursive-quilt");
  auto reply = extractLastAssistantMessage(real);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->empty());

  TempDir tmp;
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "bad.jsonl",
                                           assistant(R"("fine")") + "\n\"slug\":\"s\"\xFF"));
  for (const std::string& path : {tmp / "bad.jsonl", tmp / "missing.jsonl", tmp.path}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(extractLastAssistantMessage(path), std::nullopt);
    EXPECT_EQ(extractPlanSlug(path), std::nullopt);
  }
}

TEST(PlanSlug, LongMatchesNeedNoStack) {
  std::string text =
      "\"slug\"" + std::string(200000, ' ') + ":\"" + std::string(300000, 'a') + "\"";
  EXPECT_EQ(lastPlanSlugIn(text).value_or("").size(), 300000u);
}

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
  EXPECT_EQ(toolUseIdBefore(plan, *platform::regularFileSize(plan), "ExitPlanMode", planEvent["tool_input"]),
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
