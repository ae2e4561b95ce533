#include "context/codex_rollout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using nlohmann::json;
using voxbell::testing::TempDir;

std::string sessionMeta(const std::string& originator, size_t instructions) {
  json payload = {{"id", "s"},
                  {"base_instructions", {{"text", std::string(instructions, 'i')}}},
                  {"originator", originator},
                  {"source", originator == "codex_exec" ? "exec" : "cli"}};
  return json({{"type", "session_meta"}, {"payload", payload}}).dump() + "\n";
}

TEST(CodexRollout, AttendanceFromTheFirstRecordHoweverLong) {
  TempDir tmp;
  std::string path = tmp / "rollout.jsonl";
  std::string other = R"({"type":"event_msg","payload":{}})"
                      "\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<bool> scripted;
  } cases[] = {
      {"codex exec", sessionMeta("codex_exec", 100) + other, true},
      {"terminal UI", sessionMeta("codex-tui", 100) + other, false},
      // The instructions come before the originator and are longer than any line limit.
      {"codex exec, 5 MiB of instructions", sessionMeta("codex_exec", size_t{5} << 20), true},
      {"another record first", other + sessionMeta("codex_exec", 10), false},
      {"not JSON", "garbage\n", false},
      {"nothing written yet", "", std::nullopt},
      {"the first record still being written", sessionMeta("codex_exec", 100).substr(0, 60),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::writeFileReplacing(path, c.text));
    EXPECT_EQ(codexSessionIsScripted(path, 0), c.scripted);
  }
  EXPECT_EQ(codexSessionIsScripted(tmp / "missing.jsonl", 0), std::nullopt);

  // Written while the hook looks: waited for.
  ASSERT_TRUE(platform::writeFileReplacing(path, ""));
  std::thread codex([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    platform::appendFile(path, sessionMeta("codex_exec", 1000));
  });
  EXPECT_EQ(codexSessionIsScripted(path, 5000), true);
  codex.join();
}

}  // namespace
}  // namespace voxbell::context
