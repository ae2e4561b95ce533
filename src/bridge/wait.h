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

#include "bridge/response_file.h"
#include "hook/markers.h"
#include "hook/scratch.h"
#include "platform/event_wait.h"

namespace voxbell::bridge {

// Time limit and the schedule of checks, in seconds: every second for 300 s, then every ten
// seconds until 1800 s. Events wake the wait in between; the schedule is its floor. Where the
// system cannot report everything the wait needs, it checks every second throughout.
inline constexpr int kPollTimeLimit = 1800;
inline constexpr int kFastPollPhase = 300;

// How long a prompt taken down with another one of its session waits, before it is put up again,
// for the app to take the dismissal (so that an answer the app wrote before it is seen first).
inline constexpr long kReshowWaitMs = 2000;

// The transcript lines that settle a prompt in the agent itself.
struct TranscriptWatch {
  std::string path;     // "" for none
  uint64_t offset = 0;  // its size when the run began: only lines appended later count
  // The file (a subagent's transcript) may not be there yet: once it appears, all its lines count.
  bool mayAppear = false;
  // Why a whole line appended to the transcript ends the wait (for the log), or nullopt. It may
  // keep state between lines.
  std::function<std::optional<std::string>(std::string_view line)> endsWait;
  // Why the prompt is settled before it goes up (a prompt already queued when a turn ended, which
  // Claude Code holds back while the hook runs), or nullopt: then nothing is put up at all.
  std::optional<std::string> settledAtStart = std::nullopt;
};

// The file the agent writes each prompt to the moment it is typed, while a hook runs too (a log
// of all its sessions, which it may trim from the front).
struct PromptLogWatch {
  std::string path;              // "" for none
  std::optional<uint64_t> size;  // its size when the run began; nullopt: it was not there
  // True for a line that is a prompt of this prompt's session.
  std::function<bool(std::string_view line)> isOurs;
};

// What one waiting prompt watches.
struct WaitTargets {
  std::string sessionId;
  std::string responseName;  // the response file's name in the scratch directory; "" for none
  // What the session's markers held when the run began: a prompt of the session typed since
  // ends the wait (for the end of a turn also a background task finished since).
  hook::SessionMarks seen;
  // A turn's end: a background task that finishes settles it too (the agent holds its
  // notification back for as long as the turn's end waits).
  bool turnEnd = false;
  TranscriptWatch transcript;
  int timeLimit = kPollTimeLimit;  // seconds of the schedule before the wait times out
  PromptLogWatch promptLog = {};   // a line of the session written there since ends the wait
};

// A watch set up: how to wait on it, and whether it covers everything (else the wait checks every
// second throughout, and logs why once).
struct Watch {
  std::function<platform::WatchEvents(long long timeoutNs)> wait;
  std::string shortfall;  // "" when the system reports everything asked for
  // Also watches the end of a child started since (the prompt's guard), reported as
  // `childExited`; false (or none) when it cannot: the schedule's checks still see it end.
  std::function<bool(int pid)> watchChild = {};
};

// What the wait needs from the world; tests replace the parts that take time.
struct WaitWorld {
  std::string scratchDir;
  // Starts watching `spec`.
  std::function<Watch(const platform::WatchSpec& spec)> watch;
  std::function<long long()> monotonicNs;
  std::vector<int> starters;  // the agent and the launchers between: their end ends the wait
  std::function<bool()> startersGone;
  // True while the app has not taken the inbox record of this name (a dismissal) yet.
  std::function<bool(const std::string& recordName)> recordPending;
};

// The real world: the scratch directory, inotify or kqueue, the starters seen at this call, the
// app's inbox.
[[nodiscard]] WaitWorld realWaitWorld();

struct WaitOutcome {
  enum class Kind {
    answered,   // `answer` holds the response file's content
    timedOut,   // nothing within the time limit
    cancelled,  // a termination signal, the agent gone, or the scratch directory replaced
    settled,    // the user went on in the terminal, or a background task finished
    refused,    // the response file could not be taken (too large, or not UTF-8)
    notShown,   // the prompt could not be put up: `why` says what was missing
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

  // Sets up the watches, then calls `announce` (which puts the prompt up, returning "" once it is
  // up and otherwise why it could not be: the wait then ends at once, notShown) unless the run was
  // cancelled or the transcript settled the prompt meanwhile, and waits until the response file
  // holds a whole answer (as lookAtResponse takes it: a file larger than hook::kMaxAnswerBytes or
  // not UTF-8 is refused, a leading byte-order mark dropped), a termination signal arrives, a
  // starter ends, the scratch directory is replaced, a prompt of the session is typed (for the end
  // of a turn also: a background task finishes), a transcript line appended after the offset
  // settles it, a prompt of the session is written to the agent's prompt log, or the time limit
  // passes. Checks everything at each point of the schedule, and in between whenever the system
  // reports a change. When another prompt of the session is withdrawn meanwhile (which takes every
  // prompt of the session off the app), calls `showAgain` once the app has taken the dismissal (or
  // kReshowWaitMs have passed) and no answer has come. Never fails. `guard` keeps the prompt's
  // guard going (see PromptGuard::tend): it is called at each point of the schedule once the
  // prompt is up, and at once when the process it last returned ends.
  [[nodiscard]] WaitOutcome run(const std::function<std::string()>& announce,
                                const std::function<void()>& showAgain = {},
                                const std::function<int()>& guard = {});

 private:
  void startWatching();
  bool finish(WaitOutcome::Kind kind, std::string text);
  bool cancelledBySignal();
  bool startersGone();
  bool directoryReplaced();
  bool markerSettles();
  bool transcriptSettles();
  bool promptLogSettles();
  bool answered(bool toldWhole);
  void noteWithdrawal();
  void showAgainWhenDue();
  void tendGuard();
  bool checkAll();
  bool handle(const platform::WatchEvents& events);
  bool lookAgain();
  bool waitOut(long long intervalEnd);
  void lookAgainAt(long long at);
  [[nodiscard]] int interval(int slept) const;

  WaitTargets targets_;
  WaitWorld world_;
  const platform::Directory* dir_ = nullptr;
  std::string typedMarker_, taskMarker_, withdrawalMarker_;  // names; "" when not watched
  Watch watch_;
  std::function<void()> showAgain_;
  std::function<int()> guard_;
  int guarded_ = 0;  // the guard's process whose end is watched; 0 for none
  struct Tail;
  std::shared_ptr<Tail> transcript_;
  std::shared_ptr<Tail> promptLog_;
  std::shared_ptr<ResponseSettling> settling_;
  long long lookAt_ = -1;  // monotonic: when something seen changing is looked at again
  std::string shownMark_;  // the withdrawal marker's token when the prompt was last put up
  struct Reshow;
  std::shared_ptr<Reshow> reshow_;
  WaitOutcome out_;
};

}  // namespace voxbell::bridge
