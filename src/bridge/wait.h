// Waiting for the user's answer to a prompt that is up: the response file the app writes, and
// everything that settles the prompt without it (a prompt typed in the terminal, a background
// task finishing, an answer given in Claude Code's own dialog, a cancel, the agent gone, the
// time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The longest answer taken; a larger response file is refused and the prompt withdrawn.
inline constexpr size_t kMaxResponseBytes = size_t{1} << 20;

// What a prompt is about. A background task that finishes settles only the end of a turn, which
// holds Claude Code's notification of it back for as long as it waits.
enum class PromptKind { turnEnd, request };

// The transcript lines that settle a prompt in Claude Code itself.
struct TranscriptWatch {
  std::string path;     // "" for none
  uint64_t offset = 0;  // its size when the run began: only lines appended later count
  // Why a whole line appended to the transcript ends the wait (for the log), or nullopt. It may
  // keep state between lines.
  std::function<std::optional<std::string>(std::string_view line)> endsWait;
};

// What one waiting prompt watches.
struct WaitTargets {
  std::string sessionId;
  std::string responseFile;  // "" when its name is unusable: never read
  long long startedNs = 0;   // a prompt of the session typed after this ends the wait
  PromptKind kind = PromptKind::request;
  TranscriptWatch transcript;
  int timeLimit = kPollTimeLimit;  // seconds of the schedule before the wait times out
};

// What the wait needs from the world; tests replace the parts that take time.
struct WaitWorld {
  std::string scratchDir;
  // Starts watching `spec`; the function returned waits as platform::EventWait::wait does.
  std::function<std::function<platform::WatchEvents(long long timeoutNs)>(
      const platform::WatchSpec& spec)>
      watch;
  std::function<long long()> monotonicNs;
  std::function<long long()> wallNs;  // comparable with the times the session's markers hold
  std::vector<int> starters;          // the agent (and a shell between): their end ends the wait
  std::function<bool()> startersGone;
};

// The real world: the scratch directory, inotify or kqueue, the starters seen at this call.
[[nodiscard]] WaitWorld realWaitWorld();

struct WaitOutcome {
  enum class Kind {
    answered,   // `answer` holds the response file's content
    timedOut,   // nothing within the time limit
    cancelled,  // a termination signal, or the agent gone
    settled,    // the user went on in the terminal, or a background task finished
    refused,    // the response file could not be taken (too large)
  };
  Kind kind = Kind::timedOut;
  std::string answer;
  std::string why;         // everything but an answer: what happened, for the log
  int slept = 0;           // seconds of the schedule that passed
  bool announced = false;  // the prompt was put up (a cancel may come before)
};

// One prompt's wait. It owns what it waits with: the event source (which lets the termination
// signals in only while it blocks), the settle state of the response file and the schedule.
class PromptWait {
 public:
  PromptWait(WaitTargets targets, WaitWorld world);

  // Sets up the watches, then calls `announce` (which puts the prompt up) unless the run was
  // cancelled meanwhile, and waits until the response file holds an answer (whole, valid UTF-8,
  // at most kMaxResponseBytes), a termination signal arrives, a starter ends, a prompt of the
  // session is typed after the start (for the end of a turn also: a background task finishes),
  // a transcript line appended after the offset settles it, or the time limit passes. Checks
  // everything at each point of the schedule, and in between whenever the system reports a
  // change. When another prompt of the session is withdrawn meanwhile (which takes every prompt
  // of the session off the app), calls `showAgain`. Never fails.
  [[nodiscard]] WaitOutcome run(const std::function<void()>& announce,
                                const std::function<void()>& showAgain = {});

 private:
  bool finish(WaitOutcome::Kind kind, std::string text);
  bool cancelledBySignal();
  bool startersGone();
  bool markerSettles();
  bool transcriptSettles();
  bool answeredWhole();
  bool answeredSettled();
  void showAgainIfWithdrawn();
  bool checkAll();
  bool handle(const platform::WatchEvents& events);
  bool waitOut(long long intervalEnd);

  WaitTargets targets_;
  WaitWorld world_;
  std::string responseName_;
  std::string typedMarker_, taskMarker_, withdrawalMarker_;  // paths; "" when unusable
  std::function<platform::WatchEvents(long long)> events_;
  std::function<void()> showAgain_;
  struct Tail;
  std::shared_ptr<Tail> transcript_;
  struct Settling;
  std::shared_ptr<Settling> settling_;
  long long lookAt_ = -1;  // monotonic: when a response seen changing is looked at again
  long long shownNs_ = 0;  // wall clock: when the prompt was last put up
  WaitOutcome out_;
};

// The session's markers in the scratch directory, each holding the time (nanoseconds since 1970)
// it stands for: a prompt typed in the terminal (ends the session's prompts that began before),
// a background task's notification (ends its waiting turn ends), a prompt withdrawn (every other
// waiting prompt of the session is shown again).
[[nodiscard]] std::string typedPromptMarkerName(const std::string& sessionId);
[[nodiscard]] std::string taskMarkerName(const std::string& sessionId);
[[nodiscard]] std::string withdrawalMarkerName(const std::string& sessionId);

// Records one of the markers above at `whenNs`. Returns false when it could not.
bool recordMarker(const std::string& name, long long whenNs,
                  const std::string& scratchDir = hook::kScratchDir);

}  // namespace voxbell::bridge
