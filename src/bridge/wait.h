// Waiting for the user's answer to a prompt that is up: the response file the app writes, and
// everything that settles the prompt without it (a prompt typed in the terminal, an answer given
// in Claude Code's own dialog, a cancel, the agent gone, the time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook/scratch.h"
#include "platform/event_wait.h"

namespace voxbell::bridge {

// A response file is taken only once it has not changed for this long, unless the system told
// that it was written and closed, or moved into place. Meanwhile the wait goes on.
inline constexpr long kResponseSettleMs = 100;

// Time limit and the schedule of checks, in seconds: every second for 300 s, then every ten
// seconds until 1800 s. Events wake the wait in between; the schedule is its floor.
inline constexpr int kPollTimeLimit = 1800;
inline constexpr int kFastPollPhase = 300;

// The transcript lines that settle a prompt in Claude Code itself.
struct TranscriptWatch {
  std::string path;     // "" for none
  uint64_t offset = 0;  // its size when the run began: only lines appended later count
  // Why a whole line appended to the transcript ends the wait (for the log), or nullopt.
  std::function<std::optional<std::string>(std::string_view line)> endsWait;
};

// What one waiting prompt watches.
struct WaitTargets {
  std::string sessionId;
  std::string responseFile;  // "" when its name is unusable: never read
  long long startedNs = 0;   // a prompt of the session typed after this ends the wait
  TranscriptWatch transcript;
};

// What the wait needs from the world; tests replace the parts that take time.
struct WaitWorld {
  std::string scratchDir;
  // Starts watching `spec`; the function returned waits as platform::EventWait::wait does.
  std::function<std::function<platform::WatchEvents(long long timeoutNs)>(
      const platform::WatchSpec& spec)>
      watch;
  std::function<long long()> monotonicNs;
  int parentId = 0;  // the process that started the hook: its exit ends the wait
  std::function<bool()> parentGone;
};

// The real world: the scratch directory, inotify or kqueue, the parent seen at this call.
[[nodiscard]] WaitWorld realWaitWorld();

struct WaitOutcome {
  enum class Kind {
    answered,   // `answer` holds the response file's content
    timedOut,   // nothing within the time limit
    cancelled,  // a termination signal, or the agent gone
    settled,    // the user went on in the terminal instead
  };
  Kind kind = Kind::timedOut;
  std::string answer;
  std::string why;  // cancelled, settled: what happened, for the log
  int slept = 0;    // seconds of the schedule that passed
};

// Waits until the response file holds an answer (whole, valid UTF-8), a termination signal
// arrives, the parent process ends, a prompt of the session is typed after `startedNs` (the
// session's typed-prompt marker), a transcript line appended after the offset settles it, or
// the time limit passes. Checks everything at each point of the schedule, and in between
// whenever the system reports a change. Its watches are set up before it calls `announce` (which
// puts the prompt up), so that an answer written at once is seen complete. Never fails.
[[nodiscard]] WaitOutcome waitForAnswer(const WaitTargets& targets, const WaitWorld& world,
                                        const std::function<void()>& announce = {});

// The name of the session's typed-prompt marker in the scratch directory.
[[nodiscard]] std::string typedPromptMarkerName(const std::string& sessionId);

// Records that a prompt of the session was typed at `whenNs` (nanoseconds since 1970), which
// ends the session's prompts that started waiting before. Returns false when it could not.
bool recordTypedPrompt(const std::string& sessionId, long long whenNs,
                       const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::bridge
