// Codex CLI through the same hook (`voxbell-hook --agent codex`), on events and transcripts
// recorded from Codex CLI 0.177.3.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "harness.h"
#include "platform/files.h"

namespace voxbell::e2e {
namespace {

using nlohmann::json;

constexpr const char* kCodexAllow =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

RunOptions codex(std::vector<std::string> more = {}) {
  RunOptions o;
  o.hookArgs = {"--agent", "codex"};
  o.hookArgs.insert(o.hookArgs.end(), more.begin(), more.end());
  return o;
}

RunOptions with(RunOptions a, const RunOptions& b) {
  for (const auto& [k, v] : b.env) a.env[k] = v;
  if (!b.hookProgram.empty()) a.hookProgram = b.hookProgram;
  return a;
}

// A recorded Codex event moved into the sandbox, with a copy of a recorded rollout as its
// transcript: as the terminal UI wrote it (`tui`), or as `codex exec` did.
json codexEvent(const std::string& event, const std::string& sid, const Sandbox& box,
                const std::string& rollout, bool tui = true) {
  std::string transcript = box.root + "/" + sid + ".rollout.jsonl";
  std::ofstream out(transcript);
  for (std::string line : recordedLines("codex/transcripts/" + rollout)) {
    if (tui && line.find("\"session_meta\"") != std::string::npos) {
      for (auto [from, to] : {std::pair{"\"codex_exec\"", "\"codex-tui\""},
                              std::pair{"\"source\":\"exec\"", "\"source\":\"cli\""}}) {
        if (auto at = line.find(from); at != std::string::npos) line.replace(at, strlen(from), to);
      }
    }
    out << line;
  }
  return sessionEvent("codex/events/" + event, sid, box, transcript);
}

std::string shownMessage(const Exchange& e) {
  auto at = e.app.out.find("message (");
  return at == std::string::npos ? "" : e.app.out.substr(at, e.app.out.find('\n', at) - at);
}

// Turns of the session recorded in Codex's terminal UI (codex/life): a patch applied, and a plan
// that a Stop hook's "Implement the plan." continued.
constexpr const char* kPatchTurn = "01a2835e-6d85-75c3-b79b-97ae972a3460";
constexpr const char* kPlanTurn = "01a2835e-c617-73e0-9680-a0413f6c0283";

// A recorded event of turn `turn`, with the terminal session's rollout as it stood when its first
// `lines` lines were written.
json lifeEvent(const std::string& event, const std::string& sid, const Sandbox& box,
               const std::string& turn, size_t lines) {
  std::string transcript = box.root + "/" + sid + "-" + std::to_string(lines) + ".rollout.jsonl";
  std::ofstream out(transcript);
  auto recorded = recordedLines("codex/life/tui-session.rollout.jsonl");
  for (size_t i = 0; i < lines && i < recorded.size(); ++i) out << recorded[i];
  json e = sessionEvent("codex/events/" + event, sid, box, transcript);
  e["turn_id"] = turn;
  return e;
}

TEST(Codex, APlanIsReadOutOnceAndApprovedInCodexsOwnDialog) {
  struct Case {
    std::string answer;
    std::string decision;
  } cases[] = {
      // No Stop decision takes Codex out of Plan mode: approval is its own dialog's.
      {"approve", ""},
      {"", ""},
      {"Use a toggle instead", R"({"decision":"block","reason":"Use a toggle instead"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("codex-plan");
    json stop = lifeEvent("Stop.plan-mode.json", sid, box, kPlanTurn, 141);
    Exchange e = answeredBy(box, stop, c.answer, codex());
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_NE(e.app.out.find(R"("summary":"Plan proposed: approve it in Codex's terminal")"),
              std::string::npos)
        << e.app.out;
    EXPECT_NE(e.app.out.find("message (completed): Here is my plan.\n\n# Plan\n\n- step "
                             "1: add a voice button\n- step 2: verify\n\nTo implement "
                             "the plan, choose \"Yes, implement this plan\" in Codex's "
                             "terminal."),
              std::string::npos)
        << e.app.out;
    removeSessionFiles(sid);
  }
  // The turn's end after the hook's continuation is an ordinary reply, never the plan again.
  Sandbox box;
  std::string sid = uniqueSessionId("codex-plan-again");
  json again = lifeEvent("Stop.after-block.stop_hook_active.json", sid, box, kPlanTurn, 148);
  again["last_assistant_message"] = "FINAL: implementing";
  Exchange e = answeredBy(box, again, "", codex());
  EXPECT_EQ(e.hook.out, "") << e.hook.err;
  EXPECT_NE(e.app.out.find(R"("summary":"Task complete")"), std::string::npos) << e.app.out;
  EXPECT_EQ(shownMessage(e), "message (completed): FINAL: implementing") << e.app.out;
  removeSessionFiles(sid);
}

TEST(Codex, ASessionIsShownUnderItsCodexName) {
  Sandbox box;
  std::string sid = uniqueSessionId("codex-title");
  RunOptions o = codex();
  o.env["CODEX_HOME"] = box.root + "/codex";
  ASSERT_TRUE(platform::createDirectories(box.root + "/codex"));
  ASSERT_TRUE(platform::writeFileReplacing(
      box.root + "/codex/session_index.jsonl",
      R"({"id":")" + sid + R"(","thread_name":"RUN: touch allowed.txt","updated_at":"x"})" + "\n" +
          R"({"id":")" + sid + R"(","thread_name":"Voice button","updated_at":"y"})" + "\n"));
  json stop = codexEvent("Stop.json", sid, box, "permission-allowed.rollout.jsonl");
  Exchange e = answeredBy(box, stop, "", o);
  EXPECT_NE(e.app.out.find(R"("title":"Voice button")"), std::string::npos) << e.app.out;
  removeSessionFiles(sid);
}

TEST(Codex, APatchRequestShowsOnlyItsOwnTurnsWords) {
  Sandbox box;
  std::string sid = uniqueSessionId("codex-patch");
  // The request as Codex sent it: its turn had said nothing; the turn before had replied.
  json request = lifeEvent("PermissionRequest.apply_patch.json", sid, box, kPatchTurn, 99);
  Exchange e = answeredBy(box, request, "allow", codex());
  EXPECT_EQ(e.hook.out, kCodexAllow) << e.hook.err;
  std::string shown = shownMessage(e);
  EXPECT_NE(shown.find(R"("summary":"Apply patch?")"), std::string::npos) << e.app.out;
  EXPECT_EQ(shown.find("context"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("FINAL"), std::string::npos) << shown;
  removeSessionFiles(sid);
}

TEST(Codex, PermissionRequestsAreAnsweredInCodexsOwnForm) {
  struct Case {
    std::string event;
    std::string command;  // replaces the recorded one when set
    std::string answer;
    std::string decision;
    std::string shown;  // in what the app was shown
  } cases[] = {
      {"PermissionRequest.Bash.json", "", "allow", kCodexAllow,
       R"("details":"echo hello-from-tool > out.txt")"},
      {"PermissionRequest.Bash.json", "", " Write it to notes.txt instead\n",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Write it to notes.txt instead"},"hookEventName":"PermissionRequest"}})",
       R"("context":"mock model wants to run: echo hello-from-tool > out.txt")"},
      {"PermissionRequest.Bash.json", "", "deny",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny"},"hookEventName":"PermissionRequest"}})",
       R"("suggestions":[{"label":"Yes","behavior":"allow","tool":"Bash"},{"label":"No","behavior":"deny","tool":"Bash"}])"},
      // Neither "always" nor "bypass" was offered for a command that redirects: they are words.
      {"PermissionRequest.Bash.json", "", "bypass",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"bypass"},"hookEventName":"PermissionRequest"}})",
       ""},
      {"PermissionRequest.apply_patch.json", "", "allow", kCodexAllow,
       R"("summary":"Apply patch?","details":"Add voice.txt")"},
      {"PermissionRequest.Bash.json", "ls -la", "always", kCodexAllow,
       R"({"label":"Always allow exactly “ls -la”","behavior":"always","tool":"Bash","rules":[{"toolName":"Bash","ruleContent":"ls -la"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.command + " " + c.answer);
    Sandbox box;
    std::string sid = uniqueSessionId("codex-perm");
    json request = codexEvent(c.event, sid, box, "permission-allowed.rollout.jsonl");
    if (!c.command.empty()) request["tool_input"]["command"] = c.command;
    Exchange e = answeredBy(box, request, c.answer, codex());
    EXPECT_EQ(e.hook.out, c.decision) << e.hook.err;
    EXPECT_NE(shownMessage(e).find(c.shown), std::string::npos) << e.app.out;
    if (c.answer == "always") {
      // The hook's own memory: exactly that command passes unasked, nothing else.
      EXPECT_EQ(box.hook(request.dump(), codex()).out, kCodexAllow);
      json other = request;
      other["tool_input"]["command"] = "ls -la /etc";
      RunResult asked = box.hook(other.dump(), with(codex(), fastSleep()));
      EXPECT_EQ(asked.out, "") << asked.err;
    }
    removeSessionFiles(sid);
  }
}

// A bypass flag the hook wrote for a Claude Code session of the same id is never honoured here:
// this agent was never offered bypass.
TEST(Codex, ABypassFlagIsNeverHonoured) {
  Sandbox box;
  std::string sid = uniqueSessionId("codex-bypass");
  json request =
      codexEvent("PermissionRequest.Bash.json", sid, box, "permission-allowed.rollout.jsonl");
  expectBypassNeverHonoured(box, sid, request, with(codex(), fastSleep()));
}

TEST(Codex, APermissionWaitsOnlyAsLongAsTheRegistrationSays) {
  Sandbox box;
  std::string sid = uniqueSessionId("codex-wait");
  json request =
      codexEvent("PermissionRequest.Bash.json", sid, box, "permission-allowed.rollout.jsonl");
  for (auto [args, seconds] :
       {std::pair{std::vector<std::string>{}, 120},
        std::pair{std::vector<std::string>{"--permission-wait", "30"}, 30}}) {
    RunResult r = box.hook(request.dump(), with(codex(args), fastSleep()));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(linesWith(r.err, "Poll timeout after " + std::to_string(seconds) + "s").empty())
        << r.err;
  }
  removeSessionFiles(sid);
}

TEST(Codex, ScriptedRunsAreLeftAlone) {
  Sandbox box;
  std::string sid = uniqueSessionId("codex-exec");
  json exec = codexEvent("Stop.json", sid, box, "permission-allowed.rollout.jsonl", false);
  RunResult r = box.hook(exec.dump(), codex());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(messages(r.err).back(),
            "Exiting: unattended session (codex exec); VOXBELL_UNATTENDED=ask asks there too");
  json ephemeral = sessionEvent("codex/events/Stop.ephemeral.json", sid, box);
  ephemeral["transcript_path"] = nullptr;
  EXPECT_EQ(messages(box.hook(ephemeral.dump(), codex()).err).back(),
            "Exiting: unattended session (no transcript: an ephemeral codex exec); "
            "VOXBELL_UNATTENDED=ask asks there too");
  EXPECT_TRUE(box.inboxRecords().empty());
  Exchange asked = answeredBy(box, exec, "Go on.", codex({"--unattended", "ask"}));
  EXPECT_EQ(asked.hook.out, R"({"decision":"block","reason":"Go on."})") << asked.hook.err;
  removeSessionFiles(sid);
}

TEST(Codex, AScriptedRunIsToldByItsFirstRecordHoweverLongOrLateItIs) {
  struct Case {
    const char* name;
    size_t instructions;  // bytes of base instructions before the originator
    bool late;            // the first record is written only after the hook started
  } cases[] = {
      {"5 MiB of instructions", size_t{5} << 20, false},
      {"written after the hook started", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("codex-exec-first");
    json meta = {{"type", "session_meta"},
                 {"payload",
                  {{"base_instructions", {{"text", std::string(c.instructions, 'i')}}},
                   {"originator", "codex_exec"},
                   {"source", "exec"}}}};
    std::string rollout = box.root + "/rollout.jsonl";
    std::ofstream(rollout) << (c.late ? "" : meta.dump() + "\n");
    Running hook =
        box.startHook(sessionEvent("codex/events/Stop.json", sid, box, rollout).dump(), codex());
    if (c.late) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      append(rollout, meta.dump() + "\n");
    }
    bool ended = false;
    RunResult r = finishWithin(hook, 8000, &ended);
    EXPECT_TRUE(ended) << "taken for an attended session";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messages(r.err).back(),
              "Exiting: unattended session (codex exec); VOXBELL_UNATTENDED=ask asks there too")
        << r.err;
    EXPECT_TRUE(box.inboxRecords().empty());
    removeSessionFiles(sid);
  }
}

// True once the process has ended (it is left to be waited for).
bool ended(const Running& running) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == running.pid;
}

std::string historyLine(const std::string& sid, const std::string& text) {
  return json{{"session_id", sid}, {"ts", 1797500338}, {"text", text}}.dump() + "\n";
}

// Codex writes a prompt typed in its terminal to $CODEX_HOME/history.jsonl at once, fires no
// UserPromptSubmit for it while a hook runs, and sends it once the hook has ended: a line of the
// session written there after the hook started ends a waiting turn's end or permission request,
// which prints nothing (Codex's own approval dialog then asks). Lines of other sessions, lines
// written before, and the file's trims and first creation change nothing.
TEST(Codex, APromptTypedInTheTerminalEndsTheWaitingTurnEnd) {
  using Write = std::function<void(const std::string& history, const std::string& sid)>;
  const std::string other = "01a2835e-419a-7e62-8706-2a55d5d05508";  // the recorded session
  auto appendTo = [](const std::string& text) {
    return [text](const std::string& history, const std::string&) { append(history, text); };
  };
  struct Case {
    const char* name;
    std::string event;
    bool thereAtStart;
    Write quiet;  // must leave the prompt up
    Write typed;  // ends its wait
  } cases[] = {
      {"appended, turn's end", "Stop.json", true,
       appendTo(historyLine(other, "elsewhere") + R"({"session_id":)"),
       [](const std::string& h, const std::string& sid) {
         append(h, json(sid).dump() + R"(,"ts":1797500338,"text":"typed while the app waits"})" +
                       "\n");
       }},
      {"appended, permission request", "PermissionRequest.Bash.json", true,
       appendTo(historyLine(other, "elsewhere")),
       [](const std::string& h, const std::string& sid) { append(h, historyLine(sid, "no")); }},
      {"created after the start", "Stop.json", false, appendTo(historyLine(other, "first")),
       [](const std::string& h, const std::string& sid) { append(h, historyLine(sid, "hi")); }},
      {"trimmed in place", "Stop.json", true,
       [other](const std::string& h, const std::string& sid) {
         // Codex keeps the newest lines, rewriting the file shorter.
         auto lines = recordedLines("codex/life/history.jsonl");
         std::ignore = platform::writeFileReplacing(
             h, lines.back() + historyLine(sid, "typed before") + historyLine(other, "x"));
       },
       [other](const std::string& h, const std::string& sid) {
         std::ignore = platform::writeFileReplacing(h, historyLine(sid, "typed before") +
                                                           historyLine(other, "x") +
                                                           historyLine(sid, "typed now"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string sid = uniqueSessionId("codex-typed");
    std::string history = box.home() + "/.codex/history.jsonl";
    ASSERT_TRUE(platform::createDirectories(box.home() + "/.codex"));
    if (c.thereAtStart) {
      std::string before;
      for (const auto& line : recordedLines("codex/life/history.jsonl")) before += line;
      // Typed in this session before the hook started: not news to it.
      ASSERT_TRUE(platform::writeFileReplacing(history, before + historyLine(sid, "typed before")));
    }
    json event = codexEvent(c.event, sid, box, "permission-allowed.rollout.jsonl");
    Running hook = box.startHook(event.dump(), codex());
    ASSERT_TRUE(waitFor([&] { return announced(box, sid); }));
    c.quiet(history, sid);
    EXPECT_FALSE(waitFor([&] { return ended(hook); }, 300));
    c.typed(history, sid);
    RunResult r = finishWithin(hook, 20000);
    expectEndedByTypedPrompt(r, sid);
    EXPECT_TRUE(hasRecord(box, dismissRecord(sid)));
    removeSessionFiles(sid);
  }
  // Codex's UserPromptSubmit, when it sends the prompt, withdraws whatever is still up.
  Sandbox box;
  std::string sid = uniqueSessionId("codex-typed");
  json stop = codexEvent("Stop.json", sid, box, "permission-allowed.rollout.jsonl");
  json typed = codexEvent("UserPromptSubmit.json", sid, box, "permission-allowed.rollout.jsonl");
  RunResult r = typedWhileUp(box, sid, stop, typed, codex());
  expectEndedByTypedPrompt(r, sid);
  removeSessionFiles(sid);
}

}  // namespace
}  // namespace voxbell::e2e
