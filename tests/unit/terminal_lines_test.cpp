#include "context/terminal_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

std::vector<std::string> fixtureLines(const std::string& relative) {
  std::string text =
      platform::readFile(std::string(VOXBELL_FIXTURES_DIR) + "/" + relative).value_or("");
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at + 1));
    at = nl + 1;
  }
  return lines;
}

// The turn tail of a transcript made of `lines`, read as it stood after its first `count` lines.
TurnTail tailAfter(const TempDir& tmp, const std::vector<std::string>& lines, size_t count,
                   const std::optional<RequestedCall>& call = std::nullopt) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i];
  std::string path = tmp / "t.jsonl";
  EXPECT_TRUE(platform::writeFileReplacing(path, text));
  uint64_t end = 0;
  for (size_t i = 0; i < count; ++i) end += lines[i].size();
  return readTurnTail(path, end, call);
}

std::string assistantCalls(const std::vector<std::pair<std::string, json>>& calls) {
  json content = json::array();
  for (const auto& [id, input] : calls) {
    content.push_back({{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", input}});
  }
  return json({{"type", "assistant"}, {"message", {{"content", content}}}}).dump() + "\n";
}

std::string resultOf(const std::string& id) {
  return json({{"type", "user"},
               {"message",
                {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}}})}}}})
             .dump() +
         "\n";
}

std::string promptLine(const std::string& text) {
  return json({{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}).dump() + "\n";
}

TEST(Transcript, TheRequestsOwnToolCall) {
  TempDir tmp;
  json input = {{"command", "touch created.txt"}, {"description", "Create created.txt"}};
  RequestedCall bash{"Bash", input};
  auto recorded = fixtureLines("life/permission-answered-in-terminal.jsonl");
  // Not written yet; written and open; answered (its result is there).
  EXPECT_TRUE(tailAfter(tmp, recorded, 22, bash).openCalls.empty());
  EXPECT_EQ(tailAfter(tmp, recorded, 23, bash).openCalls,
            std::vector<std::string>{"toolu_mock4627380003"});
  EXPECT_TRUE(tailAfter(tmp, recorded, 31, bash).openCalls.empty());
  EXPECT_TRUE(tailAfter(tmp, recorded, 23, RequestedCall{"Bash", json{{"command", "touch x"}}})
                  .openCalls.empty());
  EXPECT_TRUE(tailAfter(tmp, recorded, 23, RequestedCall{"Write", input}).openCalls.empty());
  // The plan's call: the assistant line, not the request copy with an empty input.
  auto plan =
      fixtureLines("home-claude/projects/-tmp-ccrun-ws/7168136b-1276-40a2-8193-0aff181654de.jsonl");
  auto planEvent = json::parse(platform::readFile(std::string(VOXBELL_FIXTURES_DIR) +
                                                  "/events/permission-request-exit-plan-mode.json")
                                   .value_or("{}"));
  EXPECT_EQ(
      tailAfter(tmp, plan, 57, RequestedCall{"ExitPlanMode", planEvent["tool_input"]}).openCalls,
      std::vector<std::string>{"toolu_mock5630860009"});

  json same = {{"command", "make"}};
  RequestedCall make{"Bash", same};
  std::vector<std::string> lines = {
      promptLine("earlier"),
      assistantCalls({{"old", same}}),
      resultOf("old"),
      promptLine("now"),
      assistantCalls({{"a", same}, {"b", same}, {"c", {{"command", "ls"}}}}),
      resultOf("a"),
      R"({"type":"call-started","toolUseId":"b","name":"Bash"})"
      "\n"};
  // An identical call of an earlier turn is never the request's, answered or not.
  EXPECT_TRUE(tailAfter(tmp, lines, 4, make).openCalls.empty());
  std::vector<std::string> unanswered = {promptLine("earlier"), assistantCalls({{"old", same}}),
                                         promptLine("now")};
  EXPECT_TRUE(tailAfter(tmp, unanswered, 3, make).openCalls.empty());
  // Identical calls in one message: all of them, oldest first, until answered or started.
  EXPECT_EQ(tailAfter(tmp, lines, 5, make).openCalls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tailAfter(tmp, lines, 6, make).openCalls, std::vector<std::string>{"b"});
  EXPECT_TRUE(tailAfter(tmp, lines, 7, make).openCalls.empty());
  EXPECT_EQ(toolCallIdsOfLine(lines[4], "Bash", same), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(decidedCallIdsOfLine(lines[5]), std::vector<std::string>{"a"});
  EXPECT_EQ(decidedCallIdsOfLine(lines[6]), std::vector<std::string>{"b"});
  // A result of megabytes is not parsed, only looked through for its id.
  std::string huge =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"h1","content":")" +
      std::string(2 << 20, 'x') + "\"}]}}";
  EXPECT_EQ(decidedCallIdsOfLine(huge), std::vector<std::string>{"h1"});
}

TEST(Transcript, PromptsQueuedAtTheEndOfATurn) {
  TempDir tmp;
  auto typed = fixtureLines("life/prompt-typed-during-stop.jsonl");
  EXPECT_TRUE(tailAfter(tmp, typed, 34).queued.empty());
  EXPECT_EQ(tailAfter(tmp, typed, 35).queued,
            std::vector<std::string>{"Typed while the stop hook waits"});
  EXPECT_TRUE(tailAfter(tmp, typed, 36).queued.empty());  // taken ("dequeue")
  auto task = fixtureLines("life/subagent.main-transcript.jsonl");
  auto queued = tailAfter(tmp, task, 44).queued;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(isTaskNotification(queued[0]));
  // Folded into the running turn ("remove", absorbed_mid_turn); queued in an earlier turn and
  // never taken: neither waits for this turn's end.
  std::vector<std::string> lines = {
      promptLine("first"),
      R"({"type":"queue-operation","operation":"enqueue","content":"stale"})"
      "\n",
      promptLine("second"),
      R"({"type":"queue-operation","operation":"enqueue","content":"absorbed"})"
      "\n",
      R"({"type":"queue-operation","operation":"remove","content":"absorbed","reason":"absorbed_mid_turn"})"
      "\n",
      R"({"type":"queue-operation","operation":"enqueue","content":"one"})"
      "\n",
      R"({"type":"queue-operation","operation":"enqueue","content":"two"})"
      "\n"};
  EXPECT_TRUE(tailAfter(tmp, lines, 5).queued.empty());
  EXPECT_EQ(tailAfter(tmp, lines, 7).queued, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(readTurnTail(tmp / "missing.jsonl", 100).readable);
}

TEST(Transcript, WhatSettlesAPromptInTheTerminal) {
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
    auto decided = decidedCallIdsOfLine(c.line);
    EXPECT_EQ(std::find(decided.begin(), decided.end(), "toolu_1") != decided.end(), c.result);
    EXPECT_EQ(queuedPromptOfLine(c.line), c.queued);
  }
  EXPECT_TRUE(isTaskNotification("<task-notification>\n<task-id>a1</task-id>"));
  EXPECT_FALSE(isTaskNotification("please look at <task-notification>"));
}

}  // namespace
}  // namespace voxbell::context
