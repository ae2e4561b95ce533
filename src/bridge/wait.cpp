#include "bridge/wait.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "text/text.h"

namespace voxbell::bridge {

namespace {

constexpr long long kSecondNs = 1000000000LL;
constexpr long long kSettleNs = kResponseSettleMs * 1000000LL;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The response file read at once: the system told that it was closed after writing, or moved
// into place. nullopt while it is missing, unreadable or not UTF-8.
std::optional<std::string> readWholeAnswer(const std::string& path) {
  auto bytes = platform::readFile(path);
  if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

// A response file read when nothing told that it is complete. An app may write its answer in
// several pieces, so the file is taken only once it has not changed for kResponseSettleMs: by its
// modification time, or, should the clocks disagree, as watched from here.
struct SettlingFile {
  std::optional<platform::FileStamp> stamp;
  long long seenSince = 0;  // monotonic: when this stamp was first seen
};

// The answer when the file has settled; otherwise nullopt, with `lookAgainAt` (monotonic) set
// when the file is there but changed too recently.
std::optional<std::string> readSettledAnswer(const std::string& path, SettlingFile& settling,
                                             long long now, long long& lookAgainAt) {
  auto stamp = platform::fileStamp(path);
  if (!stamp) {
    settling = {};
    return std::nullopt;
  }
  if (settling.stamp != stamp) settling = {stamp, now};
  long long age = platform::nowNs() - stamp->modifiedNs;
  long long watched = now - settling.seenSince;
  if (age < kSettleNs && watched < kSettleNs) {
    long long byAge = age >= 0 ? now + (kSettleNs - age) : now + kSettleNs;
    lookAgainAt = std::min(byAge, settling.seenSince + kSettleNs);
    return std::nullopt;
  }
  auto bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  if (platform::fileStamp(path) != stamp) {  // changed while it was read
    lookAgainAt = now + kSettleNs;
    return std::nullopt;
  }
  if (!text::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

// True when the marker records a prompt typed after `startedNs`.
bool promptTypedSince(const std::string& markerPath, long long startedNs) {
  if (markerPath.empty()) return false;
  auto text = platform::readFile(markerPath);
  if (!text) return false;
  long long when = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), when);
  return error == std::errc() && end == text->data() + text->size() && when > startedNs;
}

}  // namespace

std::string typedPromptMarkerName(const std::string& sessionId) {
  return sessionId + "-prompt-typed";
}

bool recordTypedPrompt(const std::string& sessionId, long long whenNs,
                       const std::string& scratchDir) {
  std::string path = hook::scratchPath(typedPromptMarkerName(sessionId), scratchDir);
  return !path.empty() && platform::writeFileAtomic(path, std::to_string(whenNs));
}

WaitWorld realWaitWorld() {
  pid_t parent = ::getppid();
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
      static_cast<int>(parent),
      [parent] { return ::getppid() != parent; },
  };
}

WaitOutcome waitForAnswer(const WaitTargets& t, const WaitWorld& world,
                          const std::function<void()>& announce) {
  const std::string responseName = t.responseFile.empty() ? "" : baseName(t.responseFile);
  const std::string markerName = typedPromptMarkerName(t.sessionId);
  const std::string markerPath = hook::scratchPath(markerName, world.scratchDir);
  platform::FileTail transcript = platform::followFile(t.transcript.path, t.transcript.offset);
  if (t.transcript.path.empty() || !t.transcript.endsWait) transcript.broken = true;

  platform::WatchSpec spec;
  spec.directory = world.scratchDir;
  if (!responseName.empty()) spec.entries.push_back(responseName);
  if (!markerPath.empty()) spec.entries.push_back(markerName);
  if (!transcript.broken) spec.file = transcript.path;
  spec.processId = world.parentId;
  auto waitForEvents = world.watch(spec);
  if (announce) announce();

  WaitOutcome out;
  auto finish = [&out](WaitOutcome::Kind kind, std::string text) {
    out.kind = kind;
    (kind == WaitOutcome::Kind::answered ? out.answer : out.why) = std::move(text);
    return true;
  };
  auto cancelledBySignal = [&] {
    return finish(WaitOutcome::Kind::cancelled,
                  platform::signalName(platform::caughtTerminationSignal()) + " received");
  };
  auto typedPrompt = [&] {
    return promptTypedSince(markerPath, t.startedNs) &&
           finish(WaitOutcome::Kind::settled, "Prompt typed in the terminal");
  };
  // Only what was appended, only whole lines: a huge transcript costs nothing per wake-up.
  auto transcriptSettles = [&] {
    std::string why;
    bool found = platform::readAppendedLines(transcript, [&](std::string_view line) {
      auto reason = t.transcript.endsWait(line);
      if (reason) why = *reason;
      return reason.has_value();
    });
    return found && finish(WaitOutcome::Kind::settled, why);
  };
  auto answeredWhole = [&] {
    auto answer = readWholeAnswer(t.responseFile);
    return answer && finish(WaitOutcome::Kind::answered, *answer);
  };
  // When the response file, seen changing, is looked at again.
  long long lookAt = -1;
  SettlingFile settling;
  auto answeredSettled = [&] {
    if (t.responseFile.empty()) return false;
    long long again = -1;
    auto answer = readSettledAnswer(t.responseFile, settling, world.monotonicNs(), again);
    if (again >= 0 && (lookAt < 0 || again < lookAt)) lookAt = again;
    return answer && finish(WaitOutcome::Kind::answered, *answer);
  };
  // Everything, as at each point of the schedule.
  auto checkAll = [&] {
    if (platform::caughtTerminationSignal() != 0) return cancelledBySignal();
    if (world.parentGone()) return finish(WaitOutcome::Kind::cancelled, "Parent process gone");
    return typedPrompt() || transcriptSettles() || answeredSettled();
  };

  // What the system reported. Returns true when it ends the wait.
  auto handle = [&](const platform::WatchEvents& events) {
    if (events.signalled || platform::caughtTerminationSignal() != 0) return cancelledBySignal();
    if (events.processExited) return finish(WaitOutcome::Kind::cancelled, "Parent process gone");
    if (events.fileChanged && transcriptSettles()) return true;
    bool markerTouched = events.directoryChanged || contains(events.wholeEntries, markerName) ||
                         contains(events.changedEntries, markerName);
    if (markerTouched && typedPrompt()) return true;
    if (contains(events.wholeEntries, responseName) && answeredWhole()) return true;
    // Seen changing only: taken once it has settled.
    if (events.directoryChanged || contains(events.changedEntries, responseName)) {
      return answeredSettled();
    }
    return false;
  };

  int slept = 0;
  for (;;) {
    out.slept = slept;
    if (slept >= kPollTimeLimit) {
      out.kind = WaitOutcome::Kind::timedOut;
      return out;
    }
    // What is already reported comes first: an answer the system saw completed is taken as it
    // is, not held back to settle.
    if (platform::WatchEvents pending = waitForEvents(0); !pending.timedOut && handle(pending)) {
      return out;
    }
    if (checkAll()) return out;
    int interval = slept < kFastPollPhase ? 1 : 10;
    long long intervalEnd = world.monotonicNs() + interval * kSecondNs;
    for (;;) {
      bool lookFirst = lookAt >= 0 && lookAt < intervalEnd;
      long long until = lookFirst ? lookAt : intervalEnd;
      platform::WatchEvents events = waitForEvents(std::max(0LL, until - world.monotonicNs()));
      if (events.timedOut && !events.signalled) {
        if (!lookFirst) break;  // the interval is over
        lookAt = -1;
        if (answeredSettled()) return out;
        continue;
      }
      if (handle(events)) return out;
    }
    slept += interval;
  }
}

}  // namespace voxbell::bridge
