// Puts one prompt in front of the user through the app and waits for the answer: the prompt is
// announced, waited on, and withdrawn when no answer comes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/payload.h"
#include "bridge/wait.h"

namespace voxbell::bridge {

// What the app shows a prompt as: its record's "status" (a reply it reads out, a question, a
// permission request).
enum class AppStatus { completed, question, permission };
[[nodiscard]] std::string_view statusName(AppStatus status);

// One prompt, as the handler that asks puts it and as the app's inbox record names it.
struct Prompt {
  AppStatus status = AppStatus::completed;
  std::string summary = {};  // one line, what the app speaks first
  std::string message = {};  // the whole content, written to the message file
  std::string sessionId = {};
  std::string cwd = {};
  std::string project = {};
  std::string branch = {};
  std::string agent = {};  // which agent asks (its name)
  // How the agent's session title is found (nullptr: it has none).
  std::optional<std::string> (*sessionTitle)(const std::string& sessionId,
                                             const std::string& cwd) = nullptr;
  // Names the prompt's files; by default the process id, which keeps prompts of one session apart.
  // A prompt with a key keeps its files after it is answered.
  std::optional<std::string> fileKey = std::nullopt;
  // The key prefix of the session's earlier prompts whose kept files this one replaces ("" for
  // none): they are removed when it goes up.
  std::string replaces = {};
  hook::SessionMarks seen =
      {};                // the markers when the run began: a prompt typed since withdraws it
  bool turnEnd = false;  // a turn's end (WaitTargets::turnEnd)
  TranscriptWatch transcript = {};  // lines that settle the prompt in the agent itself
  int timeLimit = kPollTimeLimit;   // seconds it waits for an answer at most
  PromptLogWatch promptLog = {};    // where the agent writes a prompt typed meanwhile
};

// What guards a prompt that is up against its run being killed.
struct PromptGuard {
  std::function<void()> settled;  // tells that the run has settled the prompt; none: nothing
  // Called at each check of the wait, and as soon as the guard's process ends: starts anew a
  // guard that has ended. Returns the process that guards the prompt now (a child of this one,
  // whose end the wait watches), 0 for none.
  std::function<int()> tend;
};

// What the exchange needs from the world; tests replace the parts that take time.
struct ExchangeWorld {
  WaitWorld wait;
  // The prompt's session title, or nullopt.
  std::function<std::optional<std::string>(const Prompt& prompt)> title;
  // Ends the process (when the prompt is cancelled or settled elsewhere, or when the scratch
  // directory is unsafe).
  std::function<void(int status)> exit;
  // Hands a record to the app; returns its file name, "" when it could not be written.
  std::function<std::string(const AgentInboxPayload& record)> deliver;
  // Called as the prompt goes up: starts what withdraws it should the run be ended without a
  // word (SIGKILL included). None: nothing.
  std::function<PromptGuard(const Prompt& prompt, const std::string& requestId)> guard = {};
};

// The hook's argument that makes it the watcher of a waiting prompt (followed by the session id
// and the request id): see withdrawIfAbandoned.
inline constexpr std::string_view kWatchPromptArgument = "--withdraw-if-abandoned";

// Runs as a waiting prompt's watcher, started as the prompt goes up: when the hook that put it up
// ends without having settled it (killed), withdraws it as the hook itself would have.
void withdrawIfAbandoned(const std::string& sessionId, const std::string& requestId);

// The real world: see realWaitWorld, the title as the prompt's agent finds it, and process exit.
[[nodiscard]] ExchangeWorld realExchangeWorld();

// Where a prompt lives while it is up.
struct PromptFiles {
  std::string requestId;
  std::string messagePath;   // as the app is told
  std::string responsePath;  // as the app is told
  std::string messageName;   // in the scratch directory; "" when unusable: never touched
  std::string responseName;  // likewise
};

// The files of the prompt in the world's scratch directory.
[[nodiscard]] PromptFiles promptFiles(const Prompt& prompt, const ExchangeWorld& world);

// The inbox record that puts the prompt up.
[[nodiscard]] AgentInboxPayload updateRecord(const Prompt& prompt, const PromptFiles& files,
                                             const std::string& title);

// Withdraws what the app shows for the session (a dismiss record; the app is never woken for it)
// and marks the withdrawal (naming the dismiss record), so that the session's other waiting
// prompts are shown again once the app has taken it.
void withdrawPrompt(const std::string& sessionId,
                    const std::string& scratchDir = hook::kScratchDir);

// Writes the message file, removes a stale response file, announces the prompt through the inbox
// ("Notification sent: …") and waits (PromptWait). When the message file or the record cannot be
// written, nothing is left up: the reason goes to the log and to standard error (hook::warn), and
// the process ends with status 0, printing nothing. Returns the answer (possibly empty), or
// nullopt after a time-out or a refused answer (the prompt is then withdrawn). When the prompt
// is cancelled (a termination signal, the agent gone) or settled elsewhere, withdraws it, logs
// why and ends the process with status 0, printing nothing; also ends it (status 0) when the
// scratch directory is unsafe.
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const Prompt& prompt);
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const Prompt& prompt,
                                                              const ExchangeWorld& world);

}  // namespace voxbell::bridge
