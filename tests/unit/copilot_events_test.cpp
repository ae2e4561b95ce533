/*
 * Checks what is read from a Copilot events file, one JSON object a line, and from a session's
 * workspace.yaml. The small builders below make single event lines, and each case joins them into
 * a file in a temporary folder and asks for the reply, the request's words or the title. The order
 * of the lines carries the meaning: a user message opens a turn, and a hook line closes the
 * stretch to be read.
 */
#include "context/copilot_events.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using voxbell::testing::TempDir;

// The data goes in as it stands, so it must already be valid JSON; the closing newline lets calls
// be joined into a file.
std::string line(const std::string& type, const std::string& data) {
  return R"({"type":")" + type + R"(","data":)" + data + R"(,"id":"x"})" + "\n";
}

// Empty content stands for a message that has no words of its own.
std::string message(const std::string& content) {
  return line("assistant.message", R"({"content":")" + content + R"(","toolRequests":[]})");
}

std::string stopLine(long long timestamp) {
  return line("hook.start", R"({"hookType":"agentStop","input":{"timestamp":)" +
                                std::to_string(timestamp) + "}}");
}

TEST(CopilotEvents, TheReplyIsTheTurnsLastWordsBeforeItsOwnStopLine) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string events;
    std::optional<std::string> reply;
  } cases[] = {
      {"the last words before the line",
       line("user.message", R"({"content":"hi"})") + message("first") + message("") +
           message("last") + stopLine(7) + message("later"),
       "last"},
      {"a message of tool calls only is no reply",
       line("user.message", "{}") + message("words") + message("") + stopLine(7), "words"},
      {"never the turn before", message("earlier turn") + line("user.message", "{}") + stopLine(7),
       std::nullopt},
      {"another stop's line is not its own",
       line("user.message", "{}") + message("mine") + stopLine(8), "mine"},
      {"no file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tmp / "events.jsonl";
    // An empty case means no file, so the one the previous case left has to go.
    if (c.events.empty()) {
      platform::removeFile(path);
    } else {
      ASSERT_TRUE(platform::writeFileReplacing(path, c.events));
    }
    // Only the stop stamped 7 is asked for. With stopLine(8) in the file its own line is missing,
    // and the turn's last words, "mine", still count.
    EXPECT_EQ(copilotReplyOfStop(path, 7, 0), c.reply);
  }
  // A request's words only once its own line is there: before, the file may end in another turn.
  std::string request =
      line("hook.start", R"({"hookType":"permissionRequest","input":{"timestamp":9}})");
  ASSERT_TRUE(platform::writeFileReplacing(
      tmp / "events.jsonl", line("user.message", "{}") + message("asked") + request));
  EXPECT_EQ(copilotRequestWords(tmp / "events.jsonl", "permissionRequest", 9, 0), "asked");
  // Unlike a stop's reply, a request's words do not fall back: no line is stamped 8, so there is
  // no result.
  EXPECT_EQ(copilotRequestWords(tmp / "events.jsonl", "permissionRequest", 8, 0), std::nullopt);
  ASSERT_TRUE(platform::writeFileReplacing(
      tmp / "events.jsonl", line("user.message", "{}") + message("said") + message("")));
  EXPECT_EQ(copilotTurnWords(tmp / "events.jsonl"), "said");
  EXPECT_TRUE(isCopilotAbort(line("abort", R"({"reason":"user_initiated"})")));
  // The event's type decides, not the word appearing in its content.
  EXPECT_FALSE(isCopilotAbort(message("type abort")));
}

TEST(CopilotEvents, TheSessionIsNamedAsItsWorkspaceSays) {
  TempDir tmp;
  ASSERT_TRUE(platform::createDirectories(tmp / "session-state/s1"));
  struct Case {
    std::string written;
    std::optional<std::string> title;
  } cases[] = {
      {"name: 'RUN: echo one > one.txt'", "RUN: echo one > one.txt"},
      {"name: 'it''s mine'", "it's mine"},
      {R"(name: "say \"hi\"")", R"(say "hi")"},
      {"name: plain words ", "plain words"},
      {"name: ''", std::nullopt},
      {"summary_count: 0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The name stands between other keys, so it has to be found by its key; user_named must not
    // pass for it when no name is written.
    ASSERT_TRUE(platform::writeFileReplacing(tmp / "session-state/s1/workspace.yaml",
                                             "id: s1\n" + c.written + "\nuser_named: false\n"));
    EXPECT_EQ(copilotSessionTitle(tmp.path, "s1"), c.title);
  }
  // An id that leads out of session-state gives no title.
  EXPECT_EQ(copilotSessionTitle(tmp.path, "../s1"), std::nullopt);
}

}  // namespace
}  // namespace voxbell::context
