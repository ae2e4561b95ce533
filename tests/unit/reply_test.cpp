#include "context/reply.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

std::string assistant(const std::string& content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + "}}";
}

// The words around a request are its own turn's: never the reply before the turn's prompt.
TEST(LastAssistantMessage, OfTheTurnStopsAtItsPrompt) {
  TempDir tmp;
  const std::string earlier = assistant(R"([{"type":"text","text":"Earlier reply"}])") + "\n";
  const std::string prompt = R"({"type":"user","message":{"role":"user","content":"go on"}})"
                             "\n";
  const std::string result =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})"
      "\n";
  const std::string said = assistant(R"([{"type":"text","text":"Let me look."}])") + "\n";
  struct Case {
    std::string transcript;
    std::optional<std::string> words;
  } cases[] = {
      {earlier + prompt, std::nullopt},
      {earlier + prompt + said + result, "Let me look."},
      {earlier + result, "Earlier reply"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::writeFileReplacing(tmp / "t.jsonl", c.transcript));
    EXPECT_EQ(lastAssistantMessageOfTurn(tmp / "t.jsonl"), c.words) << c.transcript;
  }
  EXPECT_EQ(extractLastAssistantMessage(tmp / "t.jsonl"), "Earlier reply");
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

TEST(LastAssistantMessage, RealTranscriptAndUnreadableFiles) {
  std::string real =
      std::string(VOXBELL_FIXTURES_DIR) +
      "/home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl";
  auto reply = extractLastAssistantMessage(real);
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->empty());
  TempDir tmp;
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "bad.jsonl", assistant(R"("fine")") + "\n\xFF"));
  for (const std::string& path : {tmp / "bad.jsonl", tmp / "missing.jsonl", tmp.path}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(extractLastAssistantMessage(path), std::nullopt);
  }
}

}  // namespace
}  // namespace voxbell::context
