#include "bridge/wait.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "bridge/delivery.h"
#include "hook/limits.h"
#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace voxbell::bridge {

namespace {

constexpr long long kSecondNs = 1000000000LL;
constexpr long long kReshowWaitNs = kReshowWaitMs * 1000000LL;
// How often a pending dismissal is looked at in the inbox.
constexpr long long kReshowLookNs = 20 * 1000000LL;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

// A named pipe or a folder where a file of ours should be is taken as no file; said once.
void noteProblem(const std::string& path, platform::FileProblem problem) {
  if (problem == platform::FileProblem::notRegular) {
    hook::logOnce("Not a regular file, taken as not there: " + path);
  }
}

// An inbox record's name as a dismissal names it in the withdrawal marker.
bool isRecordName(const std::string& name) {
  return platform::isEntryName(name) && name.size() > 5 &&
         name.compare(name.size() - 5, 5, ".json") == 0;
}

}  // namespace

struct PromptWait::Tail {
  platform::FileTail tail;
  bool pending = false;  // the file is not there yet
};

// A prompt of the session withdrawn elsewhere took this one off the app too: it is put up again
// once the app has taken the dismissal, unless an answer came meanwhile.
struct PromptWait::Reshow {
  bool due = false;
  std::string record;      // the dismissal's inbox record, when the marker names one
  long long deadline = 0;  // monotonic: put up again by then whatever the app does
};

WaitWorld realWaitWorld() {
  std::vector<int> starters = platform::starterProcesses();
  return WaitWorld{
      hook::scratchDirPath(),
      [](const platform::WatchSpec& spec) {
        // Released only when the process ends: closing an inotify instance waits for the
        // kernel's grace period (about 0.75 ms here), which would hold the decision back. A hook
        // waits once per run.
        static std::shared_ptr<platform::EventWait> keptUntilExit;
        auto watch = keptUntilExit = std::make_shared<platform::EventWait>(spec);
        return Watch{[watch](long long timeoutNs) { return watch->wait(timeoutNs); },
                     watch->shortfall(), [watch](int pid) { return watch->watchChild(pid); }};
      },
      platform::monotonicNs,
      starters,
      [starters] { return platform::starterGone(starters); },
      [](const std::string& record) {
        std::string inbox = inboxDirectory();
        return isRecordName(record) && !inbox.empty() &&
               platform::pathExists(platform::joinPath(inbox, record));
      },
  };
}

PromptWait::PromptWait(WaitTargets targets, WaitWorld world)
    : targets_(std::move(targets)),
      world_(std::move(world)),
      dir_(hook::scratchDirectory(world_.scratchDir)),
      transcript_(std::make_shared<Tail>()),
      promptLog_(std::make_shared<Tail>()),
      settling_(std::make_shared<ResponseSettling>()),
      reshow_(std::make_shared<Reshow>()) {
  const std::string& sid = targets_.sessionId;
  if (!platform::isEntryName(targets_.responseName)) targets_.responseName.clear();
  typedMarker_ = hook::typedPromptMarkerName(sid);
  if (targets_.turnEnd) taskMarker_ = hook::taskMarkerName(sid);
  withdrawalMarker_ = hook::withdrawalMarkerName(sid);
  const TranscriptWatch& t = targets_.transcript;
  Tail& tail = *transcript_;
  tail.tail = platform::followFile(t.path, t.offset);
  tail.pending =
      t.mayAppear && !t.path.empty() && tail.tail.broken && !platform::pathExists(t.path);
  if (t.path.empty() || !t.endsWait) tail.tail.broken = true;
  if (tail.pending) tail.tail.broken = false;
  const PromptLogWatch& log = targets_.promptLog;
  if (!log.path.empty() && log.isOurs) {
    promptLog_->tail = platform::followLog(log.path, log.size);
  } else {
    promptLog_->tail.broken = true;
  }
}

bool PromptWait::finish(WaitOutcome::Kind kind, std::string text) {
  out_.kind = kind;
  (kind == WaitOutcome::Kind::answered ? out_.answer : out_.why) = std::move(text);
  return true;
}

bool PromptWait::cancelledBySignal() {
  return finish(WaitOutcome::Kind::cancelled,
                platform::signalName(platform::caughtTerminationSignal()) + " received");
}

bool PromptWait::startersGone() {
  return world_.startersGone() && finish(WaitOutcome::Kind::cancelled, "Parent process gone");
}

// The app writes its answer under the directory's name: once that names another directory, no
// answer can reach this run.
bool PromptWait::directoryReplaced() {
  return dir_ != nullptr && !dir_->isStillAtItsPath() &&
         finish(WaitOutcome::Kind::cancelled, "Scratch directory " + dir_->path() + " replaced");
}

bool PromptWait::markerSettles() {
  if (hook::markedSince(typedMarker_, targets_.seen.typed, world_.scratchDir)) {
    return finish(WaitOutcome::Kind::settled, "Prompt typed in the terminal");
  }
  if (!taskMarker_.empty() &&
      hook::markedSince(taskMarker_, targets_.seen.task, world_.scratchDir)) {
    return finish(WaitOutcome::Kind::settled, "Background task finished");
  }
  return false;
}

void PromptWait::lookAgainAt(long long at) {
  if (lookAt_ < 0 || at < lookAt_) lookAt_ = at;
}

void PromptWait::noteWithdrawal() {
  auto mark = hook::markerToken(withdrawalMarker_, world_.scratchDir);
  if (!mark || mark->empty() || *mark == shownMark_) return;
  shownMark_ = *mark;
  Reshow& r = *reshow_;
  r.due = true;
  r.record = isRecordName(*mark) ? *mark : "";
  r.deadline = world_.monotonicNs() + kReshowWaitNs;
}

// Puts the prompt up again once the app has taken the dismissal (it takes records in order, so
// an answer it gave before is in the response file by then), unless an answer is there.
void PromptWait::showAgainWhenDue() {
  Reshow& r = *reshow_;
  if (!r.due) return;
  if (dir_ != nullptr && !targets_.responseName.empty() && dir_->contains(targets_.responseName)) {
    r.due = false;  // answered: the answer is taken, the prompt never put up again
    return;
  }
  long long now = world_.monotonicNs();
  if (!r.record.empty() && now < r.deadline && world_.recordPending(r.record)) {
    lookAgainAt(now + kReshowLookNs);
    return;
  }
  r.due = false;
  // A withdrawal marked from here on takes the prompt put up now down again.
  shownMark_ = hook::markerToken(withdrawalMarker_, world_.scratchDir).value_or(shownMark_);
  if (showAgain_) showAgain_();
}

// Only what was appended, only whole lines: a huge transcript costs nothing per wake-up.
bool PromptWait::transcriptSettles() {
  Tail& t = *transcript_;
  if (t.pending) {
    platform::FileTail appeared = platform::followFile(targets_.transcript.path, 0);
    if (appeared.broken) return false;
    t.tail = std::move(appeared);
    t.pending = false;
  }
  std::string why;
  bool found = platform::readAppendedLines(t.tail, [&](std::string_view line) {
    auto reason = targets_.transcript.endsWait(line);
    if (reason) why = *reason;
    return reason.has_value();
  });
  return found && finish(WaitOutcome::Kind::settled, why);
}

// Only what was written since the run began, only whole lines, whether the agent appends to its
// log, trims it or starts it anew.
bool PromptWait::promptLogSettles() {
  return platform::readAppendedLines(promptLog_->tail, targets_.promptLog.isOurs) &&
         finish(WaitOutcome::Kind::settled, "Prompt typed in the terminal");
}

// The response file, read at once where the system told that it was closed after writing or
// moved into place, else once it has settled (then, while it has not, a time to look again).
bool PromptWait::answered(bool toldWhole) {
  if (dir_ == nullptr || targets_.responseName.empty()) return false;
  const std::string& name = targets_.responseName;
  ResponseFileAccess file{
      [this, &name] { return dir_->stamp(name); },
      [this, &name](platform::FileProblem* problem) {
        auto bytes = dir_->readFile(name, problem, hook::kMaxAnswerBytes);
        noteProblem(dir_->path() + "/" + name, *problem);
        return bytes;
      },
  };
  ResponseLook look = lookAtResponse(file, toldWhole, *settling_, world_.monotonicNs());
  switch (look.kind) {
    case ResponseLook::Kind::taken:
      return finish(WaitOutcome::Kind::answered, std::move(look.text));
    case ResponseLook::Kind::refused:
      return finish(WaitOutcome::Kind::refused, std::move(look.text));
    case ResponseLook::Kind::notYet:
      if (look.lookAgainAt >= 0) lookAgainAt(look.lookAgainAt);
      return false;
  }
  return false;
}

// A guard that has ended is started anew at once, not at the next check: a run killed in the
// meantime would leave its prompt up. Its successor's end is watched in turn.
void PromptWait::tendGuard() {
  if (!guard_) return;
  int pid = guard_();
  if (pid == guarded_) return;
  guarded_ = pid;
  if (pid > 0 && watch_.watchChild) std::ignore = watch_.watchChild(pid);
}

// Everything, as at each point of the schedule.
bool PromptWait::checkAll() {
  if (platform::caughtTerminationSignal() != 0) return cancelledBySignal();
  if (startersGone() || directoryReplaced() || markerSettles() || transcriptSettles() ||
      promptLogSettles() || answered(false)) {
    return true;
  }
  noteWithdrawal();
  showAgainWhenDue();
  tendGuard();
  return false;
}

// What the system reported. Returns true when it ends the wait.
bool PromptWait::handle(const platform::WatchEvents& events) {
  if (events.signalled || platform::caughtTerminationSignal() != 0) return cancelledBySignal();
  if (events.processExited) return finish(WaitOutcome::Kind::cancelled, "Parent process gone");
  if (events.childExited) tendGuard();
  if (events.directoryChanged && directoryReplaced()) return true;
  if (events.fileChanged && (transcriptSettles() || promptLogSettles())) return true;
  bool markerTouched = events.directoryChanged;
  for (const std::string* marker : {&typedMarker_, &taskMarker_, &withdrawalMarker_}) {
    markerTouched = markerTouched || contains(events.wholeEntries, *marker) ||
                    contains(events.changedEntries, *marker);
  }
  if (markerTouched) {
    if (markerSettles()) return true;
    noteWithdrawal();
  }
  const std::string& response = targets_.responseName;
  if (contains(events.wholeEntries, response) && answered(true)) return true;
  // Seen changing only: taken once it has settled.
  if ((events.directoryChanged || contains(events.changedEntries, response)) && answered(false)) {
    return true;
  }
  showAgainWhenDue();
  return false;
}

// The time to look again has come: at a response seen changing, at a dismissal not yet taken.
bool PromptWait::lookAgain() {
  lookAt_ = -1;
  if (answered(false)) return true;
  showAgainWhenDue();
  return false;
}

// Waits until `intervalEnd` (monotonic), taking what the system reports and looking again when
// asked to. Returns true when the wait ended.
bool PromptWait::waitOut(long long intervalEnd) {
  for (;;) {
    bool lookFirst = lookAt_ >= 0 && lookAt_ < intervalEnd;
    long long until = lookFirst ? lookAt_ : intervalEnd;
    platform::WatchEvents events = watch_.wait(std::max(0LL, until - world_.monotonicNs()));
    if (events.timedOut && !events.signalled) {
      if (!lookFirst) return false;
      if (lookAgain()) return true;
      continue;
    }
    if (handle(events)) return true;
  }
}

// Every second while the system cannot report everything (or the transcript is not there yet);
// otherwise every second for the first five minutes, then every ten seconds.
int PromptWait::interval(int slept) const {
  bool everySecond = !watch_.shortfall.empty() || transcript_->pending || slept < kFastPollPhase;
  return std::min(everySecond ? 1 : 10, targets_.timeLimit - slept);
}

void PromptWait::startWatching() {
  platform::WatchSpec spec;
  spec.directory = dir_ != nullptr ? dir_->descriptor() : -1;
  for (const std::string* entry :
       {&targets_.responseName, &typedMarker_, &taskMarker_, &withdrawalMarker_}) {
    if (!entry->empty()) spec.entries.push_back(*entry);
  }
  if (!transcript_->tail.broken && !transcript_->pending)
    spec.files.push_back(transcript_->tail.path);
  if (!promptLog_->tail.broken) spec.files.push_back(promptLog_->tail.path);
  spec.processes = world_.starters;
  watch_ = world_.watch(spec);
  hook::log(watch_.shortfall.empty()
                ? "Waiting for the answer on system events"
                : "Waiting for the answer, checking every second: " + watch_.shortfall);
}

WaitOutcome PromptWait::run(const std::function<std::string()>& announce,
                            const std::function<void()>& showAgain,
                            const std::function<int()>& guard) {
  showAgain_ = showAgain;
  guard_ = guard;
  startWatching();
  // Cancelled while the prompt was being prepared, or settled before: it is never put up.
  if (platform::caughtTerminationSignal() != 0) {
    cancelledBySignal();
    return out_;
  }
  if (targets_.transcript.settledAtStart) {
    finish(WaitOutcome::Kind::settled, *targets_.transcript.settledAtStart);
    return out_;
  }
  // Typed while the prompt was being prepared: the agent sends it once the hook ends.
  if (promptLogSettles()) return out_;
  // Taken before the record is written: a withdrawal marked while it is delivered took it down.
  shownMark_ = hook::markerToken(withdrawalMarker_, world_.scratchDir).value_or("");
  if (std::string failed = announce ? announce() : std::string(); !failed.empty()) {
    finish(WaitOutcome::Kind::notShown, std::move(failed));
    return out_;
  }
  out_.announced = true;
  // Nothing logged before the wait may be lost should the run be killed while it waits.
  hook::flushLog();

  int slept = 0;
  for (;;) {
    out_.slept = slept;
    if (slept >= targets_.timeLimit) {
      out_.kind = WaitOutcome::Kind::timedOut;
      return out_;
    }
    // What is already reported comes first: an answer the system saw completed is taken as it
    // is, not held back to settle.
    if (platform::WatchEvents pending = watch_.wait(0); !pending.timedOut && handle(pending)) {
      return out_;
    }
    if (checkAll()) return out_;
    int step = interval(slept);
    if (waitOut(world_.monotonicNs() + step * kSecondNs)) return out_;
    slept += step;
  }
}

}  // namespace voxbell::bridge
