/*
 * Checks what is read out of a Codex rollout, the JSON Lines record of a session: a turn's reply,
 * a turn's plan, and whether the session is scripted. The reply and plan tests cut a recorded
 * session at a chosen line to recreate what a hook would see at that moment, sometimes with extra
 * records appended. The scripted-session test writes small files of its own and, at the end, lets
 * a second thread supply the first record while the lookup is waiting.
 */
#include "context/codex_rollout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

// Turns of the recorded terminal session: a patch applied, and a plan approved by a Stop hook's
// "Implement the plan." (the same turn then went on).
constexpr const char* kPatchTurn = "01a2835e-6d85-75c3-b79b-97ae972a3460";
constexpr const char* kPlanTurn = "01a2835e-c617-73e0-9680-a0413f6c0283";

// The recorded session as it stood when its first `lines` lines were written, then `more`.
std::string sessionUpTo(const testing::TempDir& tmp, size_t lines, const std::string& more = "") {
  std::ifstream in(std::string(VOXBELL_FIXTURES_DIR) + "/codex/life/tui-session.rollout.jsonl");
  std::string path = tmp / "rollout.jsonl";
  // Opening truncates the file, so each case starts afresh although the cases of a test share one
  // path.
  std::ofstream out(path);
  std::string line;
  // Copying stops early if the recording is shorter than `lines`. Each copied line gets its
  // newline back, so the cut always falls between records.
  for (size_t i = 0; i < lines && std::getline(in, line); ++i) out << line << '\n';
  out << more;
  // The output stream is closed as the function returns, so the caller reads a file that is
  // completely written.
  return path;
}

// The plan turn appears at two cuts: after 141 lines its reply is the plan's introduction, after
// 149 it is the later "FINAL:" text. The newest reply of the turn therefore wins. An unknown or
// empty turn id matches nothing.
TEST(CodexRollout, AReplyComesFromItsOwnTurnOnly) {
  testing::TempDir tmp;
  struct Case {
    size_t lines;
    std::string turn;
    std::optional<std::string> reply;  // its start
  } cases[] = {
      // The patch's request: its turn has said nothing yet, the turn before has.
      {99, kPatchTurn, std::nullopt},
      {149, kPatchTurn, "FINAL: tool output seen: Exit code: 0"},
      {141, kPlanTurn, "Here is my plan."},
      {149, kPlanTurn, "FINAL: you said: <hook_prompt"},
      {149, "01a2835e-0000-7000-8000-000000000000", std::nullopt},
      {149, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " " + c.turn);
    auto reply = codexReplyOfTurn(sessionUpTo(tmp, c.lines), c.turn);
    // A mismatch ends the test here, so the reply below is present whenever the case expects one.
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << reply.value_or("");
    if (c.reply) {
      EXPECT_EQ(reply->substr(0, c.reply->size()), *c.reply);
    }
  }
  EXPECT_EQ(codexReplyOfTurn(tmp / "missing.jsonl", kPlanTurn), std::nullopt);
}

// Either sign is enough to hold a plan back. With 149 lines the rollout shows the continuation, so
// the flag may be false; with 141 lines it does not, and the flag alone decides. A plan recorded
// after the continuation counts as new and is put again.
TEST(CodexRollout, APlanIsPutOnceUnlessRevised) {
  testing::TempDir tmp;
  const std::string plan = "# Plan\n\n- step 1: add a voice button\n- step 2: verify";
  // Carries the plan turn's id, so it belongs to the same turn. In the raw strings "\n" stays a
  // backslash and a letter, which the JSON parser turns into line breaks; the final ordinary
  // string ends the record.
  const std::string revised =
      R"({"timestamp":"2026-12-17T09:39:20.000Z","type":"event_msg","payload":{"type":"item_completed","turn_id":")" +
      std::string(kPlanTurn) +
      R"(","item":{"type":"Plan","id":"p2","text":"# Plan\n\n- a toggle"}}})" + "\n";
  struct Case {
    std::string label;
    size_t lines;
    std::string more;
    bool continued;  // the event's stop_hook_active
    std::optional<std::string> plan;
  } cases[] = {
      {"the turn's first end", 141, "", false, plan},
      {"after the hook's continuation", 149, "", true, std::nullopt},
      {"the same, read as a first end", 149, "", false, std::nullopt},
      // The continuation not yet written: the plan is the one put before.
      {"continued, rollout behind", 141, "", true, std::nullopt},
      {"a revised plan after the continuation", 149, revised, true, "# Plan\n\n- a toggle"},
      {"a turn without a plan", 99, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cut at 99 lines belongs to the patch turn, which has no plan; the longer cuts are about
    // the plan turn.
    std::string turn = c.lines == 99 ? kPatchTurn : kPlanTurn;
    auto found = codexPlanOfTurn(sessionUpTo(tmp, c.lines, c.more), turn, c.continued);
    EXPECT_EQ(found.has_value(), c.plan.has_value());
    if (c.plan && found) {
      EXPECT_EQ(found->substr(0, c.plan->size()), *c.plan);
    }
  }
}

using nlohmann::json;
using voxbell::testing::TempDir;

std::string sessionMeta(const std::string& originator, size_t instructions) {
  // nlohmann::json keeps object keys sorted, so "base_instructions" is written before "originator"
  // whatever the order here. That forces a reader through the whole of the instructions before it
  // meets the originator.
  json payload = {{"id", "s"},
                  {"base_instructions", {{"text", std::string(instructions, 'i')}}},
                  {"originator", originator},
                  {"source", originator == "codex_exec" ? "exec" : "cli"}};
  return json({{"type", "session_meta"}, {"payload", payload}}).dump() + "\n";
}

// There are three answers: true or false once the first record is complete, and nothing while it
// cannot be told yet. An empty file and a record cut after 60 characters, without its newline,
// both give nothing; a complete first line of another kind gives false.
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
    // With a wait of 0, the answer rests on what the file holds at this moment.
    EXPECT_EQ(codexSessionIsScripted(path, 0), c.scripted);
  }
  EXPECT_EQ(codexSessionIsScripted(tmp / "missing.jsonl", 0), std::nullopt);

  // Written while the hook looks: waited for.
  ASSERT_TRUE(platform::writeFileReplacing(path, ""));
  // The append comes 150 ms after the thread starts, well within the wait of 5000 given below, so
  // the lookup normally begins on an empty file.
  std::thread codex([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    platform::appendFile(path, sessionMeta("codex_exec", 1000));
  });
  EXPECT_EQ(codexSessionIsScripted(path, 5000), true);
  // The thread uses `path` by reference and must end before it goes out of scope. Destroying a
  // thread that was not joined would also terminate the whole test program.
  codex.join();
}

}  // namespace
}  // namespace voxbell::context
