// Puts one prompt in front of the user through the app and waits for the answer.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace voxbell::bridge {

// Nonzero once SIGINT, SIGTERM or SIGHUP arrived: the signal's number.
extern volatile std::sig_atomic_t sigintCaught;

// From now on SIGINT, SIGTERM and SIGHUP only set `sigintCaught` (blocking calls they interrupt
// fail with EINTR). Called once at start-up, so that a cancelled run still ends with status 0.
void catchTerminationSignals();

// "SIGINT", "SIGTERM" or "SIGHUP".
[[nodiscard]] std::string signalName(int sig);

struct PromptRequest {
  std::string status;
  std::string sessionId;
  std::string summary;
  std::string fullMessage;
  std::string cwd;
  std::string projectName;
  std::string gitBranch;
  std::optional<std::string> fileKey;
};

// What the exchange needs from the world; tests replace the parts that take time.
struct ExchangeWorld {
  std::string scratchDir;
  // Sleeps `seconds`; returns early only when a termination signal set `sigintCaught`.
  std::function<void(int seconds)> sleep;
  // True when the process that started the hook is gone.
  std::function<bool()> parentGone;
  // The session title, or nullopt.
  std::function<std::optional<std::string>(const std::string& sessionId, const std::string& cwd)>
      title;
  // Ends the process (after an interruption, or when the scratch directory is unsafe).
  std::function<void(int status)> exit;
  // Waits `milliseconds` for a response file that was changed moments ago to settle; like
  // `sleep`, returns early on a termination signal.
  std::function<void(long milliseconds)> settle = [](long) {};
};

// The real world: the scratch directory, signal-interruptible sleep, the parent process id seen
// at this call, the title from Claude Code's files, and process exit.
[[nodiscard]] ExchangeWorld realExchangeWorld();

// A response file is taken only once it has not changed for this long, so that an answer still
// being written is not cut short.
inline constexpr long kResponseSettleMs = 100;

// Time limit and poll intervals, in seconds of sleep.
inline constexpr int kPollTimeLimit = 1800;
inline constexpr int kFastPollPhase = 300;

// Writes the message file, announces the prompt through the inbox and polls the response file:
// at once, every second for 300 s, then every ten seconds until 1800 s have been slept. Returns
// the answer (possibly empty), or nullopt after a time-out (the prompt is then dismissed). On a
// termination signal or when the parent process is gone, dismisses the prompt and ends the
// process with status 0; also ends it (status 0, nothing printed) when the scratch directory is
// unsafe.
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request);
[[nodiscard]] std::optional<std::string> sendToVoxbellAndWait(const PromptRequest& request,
                                                              const ExchangeWorld& world);

}  // namespace voxbell::bridge
