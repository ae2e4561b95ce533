// Puts one prompt in front of the user through the app and waits for the answer: the prompt is
// announced, waited on, and withdrawn when no answer comes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge/wait.h"

namespace voxbell::bridge {

struct PromptRequest {
  std::string status;
  std::string sessionId;
  std::string summary;
  std::string fullMessage;
  std::string cwd;
  std::string projectName;
  std::string gitBranch;
  std::optional<std::string> fileKey = std::nullopt;
  // When the run began: a prompt of the session typed later withdraws this one.
  long long startedNs = 0;
  // Transcript lines that settle the prompt in Claude Code itself.
  TranscriptWatch transcript = {};
};

// What the exchange needs from the world; tests replace the parts that take time.
struct ExchangeWorld {
  WaitWorld wait;
  // The session title, or nullopt.
  std::function<std::optional<std::string>(const std::string& sessionId, const std::string& cwd)>
      title;
  // Ends the process (when the prompt is cancelled or settled elsewhere, or when the scratch
  // directory is unsafe).
  std::function<void(int status)> exit;
};

// The real world: see realWaitWorld, the title from Claude Code's files, and process exit.
[[nodiscard]] ExchangeWorld realExchangeWorld();

// Where a prompt lives while it is up.
struct PromptFiles {
  std::string requestId;
  std::string messagePath;   // as the app is told
  std::string responsePath;  // as the app is told
  std::string messageFile;   // "" when its name is unusable: never touched
  std::string responseFile;  // likewise
};

// The files of the request's prompt in the world's scratch directory (the file key, or else the
// process id, keeps prompts of one session apart).
[[nodiscard]] PromptFiles promptFiles(const PromptRequest& request, const ExchangeWorld& world);

// Writes the message file, removes a stale response file and announces the prompt through the
// inbox (logging "Notification sent: …"). Failures to write are left to the wait's time-out.
void announcePrompt(const PromptRequest& request, const PromptFiles& files,
                    const ExchangeWorld& world);

// Withdraws what the app shows for the session (a dismiss record; the app is never woken for it).
void withdrawPrompt(const std::string& sessionId);

// Announces the prompt and waits for the answer (see waitForAnswer). Returns the answer (possibly
// empty), or nullopt after a time-out (the prompt is then withdrawn). When the prompt is
// cancelled (a termination signal, the agent gone) or settled in the terminal instead, withdraws
// it, logs why and ends the process with status 0, printing nothing; also ends it (status 0)
// when the scratch directory is unsafe.
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request);
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request,
                                                              const ExchangeWorld& world);

}  // namespace voxbell::bridge
