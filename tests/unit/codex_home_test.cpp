/*
 * Checks how a session's title is looked up by id in the session_index.jsonl of a Codex home,
 * first with a hand-written index and then with a recorded one. A later line for an id overrides
 * an earlier one, even when the later name is empty.
 */
#include "context/codex_home.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

TEST(CodexHome, TheSessionsNameIsItsLastLineInTheIndex) {
  testing::TempDir home;
  // As Codex writes it: one line a rename, the newest last.
  ASSERT_TRUE(platform::writeFileReplacing(
      home / "session_index.jsonl",
      R"({"id":"s1","thread_name":"first name","updated_at":"2026-12-17T09:38:43Z"})"
      "\n"
      R"({"id":"s2","thread_name":"another session","updated_at":"2026-12-17T09:39:00Z"})"
      "\n"
      R"({"id":"s1","thread_name":"renamed","updated_at":"2026-12-17T09:40:00Z"})"
      "\n"
      R"({"id":"s3","thread_name":"named once","updated_at":"2026-12-17T09:41:00Z"})"
      "\n"
      R"({"id":"s3","thread_name":"","updated_at":"2026-12-17T09:42:00Z"})"
      "\n"
      "not json s4\n"));
  struct Case {
    std::string id;
    std::optional<std::string> title;
  } cases[] = {
      {"s1", "renamed"},    {"s2", "another session"}, {"s3", std::nullopt},  // its name cleared
      {"s4", std::nullopt}, {"s", std::nullopt},       {"", std::nullopt},
  };
  // "s4" occurs only in a line that is not JSON, and "s" is merely the start of real ids, so a
  // plain text search would wrongly find both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(codexSessionTitle(home.path, c.id), c.title);
  }
  // A home that does not exist gives no title, just like an unknown id.
  EXPECT_EQ(codexSessionTitle(home / "none", "s1"), std::nullopt);
}

TEST(CodexHome, TheRecordedIndexNamesTheRecordedSession) {
  std::string life = std::string(VOXBELL_FIXTURES_DIR) + "/codex/life";
  EXPECT_EQ(codexSessionTitle(life, "01a2835e-419a-7e62-8706-2a55d5d05508"),
            "RUN: touch allowed.txt");
}

}  // namespace
}  // namespace voxbell::context
