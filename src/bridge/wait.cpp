#include "bridge/wait.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "hook/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "text/text.h"

namespace voxbell::bridge {

namespace {

constexpr long long kSecondNs = 1000000000LL;
constexpr long long kSettleNs = kResponseSettleMs * 1000000LL;
constexpr long long kRecordTickNs = 20 * 1000000LL;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A named pipe or a folder where a file of ours should be is taken as no file; said once.
void noteProblem(const std::string& path, platform::FileProblem problem) {
  if (problem == platform::FileProblem::notRegular) {
    hook::logOnce("Not a regular file, taken as not there: " + path);
  }
}

// The time a marker holds, or nullopt.
std::optional<long long> markerTime(const std::string& path) {
  if (path.empty()) return std::nullopt;
  platform::FileProblem problem = platform::FileProblem::none;
  auto text = platform::readFile(path, &problem, 64);
  noteProblem(path, problem);
  if (!text) return std::nullopt;
  long long when = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), when);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return when;
}

std::string refusedTooLarge() {
  return "Response larger than " + std::to_string(kMaxResponseBytes) + " bytes refused";
}

}  // namespace

struct PromptWait::Tail {
  platform::FileTail tail;
};

// A response file read when nothing told that it is complete. An app may write its answer in
// several pieces, so the file is taken only once it has not changed for kResponseSettleMs: by its
// modification time, or, should the clocks disagree, as watched from here.
struct PromptWait::Settling {
  std::optional<platform::FileStamp> stamp;
  long long seenSince = 0;  // monotonic: when this stamp was first seen
};

std::string typedPromptMarkerName(const std::string& sessionId) {
  return sessionId + "-prompt-typed";
}

std::string taskMarkerName(const std::string& sessionId) { return sessionId + "-task-finished"; }

std::string withdrawalMarkerName(const std::string& sessionId) { return sessionId + "-withdrawn"; }

bool recordMarker(const std::string& name, long long whenNs, const std::string& scratchDir) {
  std::string path = hook::scratchPath(name, scratchDir);
  return !path.empty() && platform::writeFileAtomic(path, std::to_string(whenNs));
}

WaitWorld realWaitWorld() {
  std::vector<int> starters = platform::starterProcesses();
  return WaitWorld{
      hook::kScratchDir,
      [](const platform::WatchSpec& spec) {
        // Released only when the process ends: closing an inotify instance waits for the
        // kernel's grace period (about 0.75 ms here), which would hold the decision back. A hook
        // waits once per run.
        static std::shared_ptr<platform::EventWait> keptUntilExit;
        auto watch = keptUntilExit = std::make_shared<platform::EventWait>(spec);
        return [watch](long long timeoutNs) { return watch->wait(timeoutNs); };
      },
      platform::monotonicNs,
      platform::nowNs,
      starters,
      [starters] { return platform::starterGone(starters); },
  };
}

PromptWait::PromptWait(WaitTargets targets, WaitWorld world)
    : targets_(std::move(targets)),
      world_(std::move(world)),
      transcript_(std::make_shared<Tail>()),
      settling_(std::make_shared<Settling>()) {
  const std::string& sid = targets_.sessionId;
  if (!targets_.responseFile.empty()) responseName_ = baseName(targets_.responseFile);
  typedMarker_ = hook::scratchPath(typedPromptMarkerName(sid), world_.scratchDir);
  if (targets_.kind == PromptKind::turnEnd) {
    taskMarker_ = hook::scratchPath(taskMarkerName(sid), world_.scratchDir);
  }
  withdrawalMarker_ = hook::scratchPath(withdrawalMarkerName(sid), world_.scratchDir);
  const TranscriptWatch& t = targets_.transcript;
  transcript_->tail = platform::followFile(t.path, t.offset);
  if (t.path.empty() || !t.endsWait) transcript_->tail.broken = true;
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

bool PromptWait::markerSettles() {
  if (markerTime(typedMarker_).value_or(0) > targets_.startedNs) {
    return finish(WaitOutcome::Kind::settled, "Prompt typed in the terminal");
  }
  if (markerTime(taskMarker_).value_or(0) > targets_.startedNs) {
    return finish(WaitOutcome::Kind::settled, "Background task finished");
  }
  return false;
}

void PromptWait::showAgainIfWithdrawn() {
  long long withdrawn = markerTime(withdrawalMarker_).value_or(0);
  if (withdrawn <= shownNs_) return;
  // The app takes records in the order of their files' times, which the system keeps at its
  // coarse tick (a few milliseconds): the record put up again must bear a later time than the
  // dismissal written just before the marker.
  if (long long early = withdrawn + kRecordTickNs - world_.wallNs(); early > 0) {
    platform::sleepUnlessSignalled(std::min(early, kRecordTickNs));
  }
  shownNs_ = std::max(withdrawn, world_.wallNs());
  if (showAgain_) showAgain_();
}

// Only what was appended, only whole lines: a huge transcript costs nothing per wake-up.
bool PromptWait::transcriptSettles() {
  std::string why;
  bool found = platform::readAppendedLines(transcript_->tail, [&](std::string_view line) {
    auto reason = targets_.transcript.endsWait(line);
    if (reason) why = *reason;
    return reason.has_value();
  });
  return found && finish(WaitOutcome::Kind::settled, why);
}

// The response file read at once: the system told that it was closed after writing, or moved
// into place.
bool PromptWait::answeredWhole() {
  if (targets_.responseFile.empty()) return false;
  platform::FileProblem problem = platform::FileProblem::none;
  auto bytes = platform::readFile(targets_.responseFile, &problem, kMaxResponseBytes);
  noteProblem(targets_.responseFile, problem);
  if (problem == platform::FileProblem::tooLarge) {
    return finish(WaitOutcome::Kind::refused, refusedTooLarge());
  }
  return bytes && text::isValidUtf8(*bytes) && finish(WaitOutcome::Kind::answered, *bytes);
}

// The response file when it has settled; otherwise, when it is there but changed too recently,
// a time to look again.
bool PromptWait::answeredSettled() {
  if (targets_.responseFile.empty()) return false;
  const std::string& path = targets_.responseFile;
  Settling& s = *settling_;
  long long now = world_.monotonicNs();
  auto stamp = platform::fileStamp(path);
  if (!stamp) {
    s = {};
    return false;
  }
  if (stamp->size > kMaxResponseBytes) return finish(WaitOutcome::Kind::refused, refusedTooLarge());
  if (s.stamp != stamp) s = {stamp, now};
  long long age = platform::nowNs() - stamp->modifiedNs;
  long long watched = now - s.seenSince;
  auto lookAgainAt = [this](long long at) {
    if (lookAt_ < 0 || at < lookAt_) lookAt_ = at;
  };
  if (age < kSettleNs && watched < kSettleNs) {
    long long byAge = age >= 0 ? now + (kSettleNs - age) : now + kSettleNs;
    lookAgainAt(std::min(byAge, s.seenSince + kSettleNs));
    return false;
  }
  platform::FileProblem problem = platform::FileProblem::none;
  auto bytes = platform::readFile(path, &problem, kMaxResponseBytes);
  noteProblem(path, problem);
  if (problem == platform::FileProblem::tooLarge) {
    return finish(WaitOutcome::Kind::refused, refusedTooLarge());
  }
  if (!bytes) return false;
  if (platform::fileStamp(path) != stamp) {  // changed while it was read
    lookAgainAt(now + kSettleNs);
    return false;
  }
  return text::isValidUtf8(*bytes) && finish(WaitOutcome::Kind::answered, *bytes);
}

// Everything, as at each point of the schedule.
bool PromptWait::checkAll() {
  if (platform::caughtTerminationSignal() != 0) return cancelledBySignal();
  if (startersGone() || markerSettles() || transcriptSettles() || answeredSettled()) return true;
  showAgainIfWithdrawn();
  return false;
}

// What the system reported. Returns true when it ends the wait.
bool PromptWait::handle(const platform::WatchEvents& events) {
  if (events.signalled || platform::caughtTerminationSignal() != 0) return cancelledBySignal();
  if (events.processExited) return finish(WaitOutcome::Kind::cancelled, "Parent process gone");
  if (events.fileChanged && transcriptSettles()) return true;
  bool markerTouched = events.directoryChanged;
  for (const std::string* marker : {&typedMarker_, &taskMarker_, &withdrawalMarker_}) {
    std::string name = marker->empty() ? "" : baseName(*marker);
    markerTouched = markerTouched || contains(events.wholeEntries, name) ||
                    contains(events.changedEntries, name);
  }
  if (markerTouched) {
    if (markerSettles()) return true;
    showAgainIfWithdrawn();
  }
  if (contains(events.wholeEntries, responseName_) && answeredWhole()) return true;
  // Seen changing only: taken once it has settled.
  if (events.directoryChanged || contains(events.changedEntries, responseName_)) {
    return answeredSettled();
  }
  return false;
}

// Waits until `intervalEnd` (monotonic), taking what the system reports and looking again at a
// response seen changing. Returns true when the wait ended.
bool PromptWait::waitOut(long long intervalEnd) {
  for (;;) {
    bool lookFirst = lookAt_ >= 0 && lookAt_ < intervalEnd;
    long long until = lookFirst ? lookAt_ : intervalEnd;
    platform::WatchEvents events = events_(std::max(0LL, until - world_.monotonicNs()));
    if (events.timedOut && !events.signalled) {
      if (!lookFirst) return false;
      lookAt_ = -1;
      if (answeredSettled()) return true;
      continue;
    }
    if (handle(events)) return true;
  }
}

WaitOutcome PromptWait::run(const std::function<void()>& announce,
                            const std::function<void()>& showAgain) {
  showAgain_ = showAgain;
  platform::WatchSpec spec;
  spec.directory = world_.scratchDir;
  if (!responseName_.empty()) spec.entries.push_back(responseName_);
  for (const std::string* marker : {&typedMarker_, &taskMarker_, &withdrawalMarker_}) {
    if (!marker->empty()) spec.entries.push_back(baseName(*marker));
  }
  if (!transcript_->tail.broken) spec.file = transcript_->tail.path;
  spec.processes = world_.starters;
  events_ = world_.watch(spec);
  // Cancelled while the prompt was being prepared: it is never put up.
  if (platform::caughtTerminationSignal() != 0) {
    cancelledBySignal();
    return out_;
  }
  // Taken before the record is written: a withdrawal marked while it is delivered took it down.
  shownNs_ = world_.wallNs();
  if (announce) announce();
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
    if (platform::WatchEvents pending = events_(0); !pending.timedOut && handle(pending)) {
      return out_;
    }
    if (checkAll()) return out_;
    int interval = std::min(slept < kFastPollPhase ? 1 : 10, targets_.timeLimit - slept);
    if (waitOut(world_.monotonicNs() + interval * kSecondNs)) return out_;
    slept += interval;
  }
}

}  // namespace voxbell::bridge
