#include "bridge/wait.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "hook/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"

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

// The response file read when nothing told that it is complete: an app may write its answer in
// several pieces, so a file changed less than kResponseSettleMs ago is looked at again after the
// rest of that time, and taken only when it has not changed meanwhile (nor while it was read).
std::optional<std::string> readSettledAnswer(const std::string& path, const WaitWorld& world) {
  constexpr int kMaxLooks = 20;  // a file that keeps changing is left to a later check
  for (int look = 0; look < kMaxLooks && platform::caughtTerminationSignal() == 0; ++look) {
    auto before = platform::fileStamp(path);
    if (!before) return std::nullopt;
    long long age = platform::nowNs() - before->modifiedNs;
    if (age < kSettleNs) {
      // A time in the future (a clock set back) waits the whole settling time once.
      long long wait = age >= 0 ? kSettleNs - age : kSettleNs;
      world.settle(static_cast<long>((wait + 999999) / 1000000));
      if (platform::fileStamp(path) != before) continue;
    }
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    if (platform::fileStamp(path) != before) continue;
    if (!text::isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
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
      hook::kLogDir,
      [](const platform::WatchSpec& spec) {
        auto watch = std::make_shared<platform::EventWait>(spec);
        return [watch](long long timeoutNs) { return watch->wait(timeoutNs); };
      },
      platform::monotonicNs,
      static_cast<int>(parent),
      [parent] { return ::getppid() != parent; },
      [](long milliseconds) { platform::sleepUnlessSignalled(milliseconds * 1000000LL); },
  };
}

WaitOutcome waitForAnswer(const WaitTargets& t, const WaitWorld& world) {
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
  auto answeredSettled = [&] {
    if (t.responseFile.empty()) return false;
    auto answer = readSettledAnswer(t.responseFile, world);
    return answer && finish(WaitOutcome::Kind::answered, *answer);
  };
  // Everything, as at each point of the schedule.
  auto checkAll = [&] {
    if (platform::caughtTerminationSignal() != 0) return cancelledBySignal();
    if (world.parentGone()) return finish(WaitOutcome::Kind::cancelled, "Parent process gone");
    return typedPrompt() || transcriptSettles() || answeredSettled();
  };

  int slept = 0;
  for (;;) {
    out.slept = slept;
    if (slept >= kPollTimeLimit) {
      out.kind = WaitOutcome::Kind::timedOut;
      return out;
    }
    if (checkAll()) return out;
    int interval = slept < kFastPollPhase ? 1 : 10;
    long long intervalEnd = world.monotonicNs() + interval * kSecondNs;
    long long settleAt = -1;  // when a response file seen changing is looked at
    for (;;) {
      long long until = settleAt >= 0 ? std::min(settleAt, intervalEnd) : intervalEnd;
      platform::WatchEvents events = waitForEvents(std::max(0LL, until - world.monotonicNs()));
      if (events.signalled || platform::caughtTerminationSignal() != 0) {
        cancelledBySignal();
        return out;
      }
      if (events.timedOut) {
        if (settleAt < 0 || until != settleAt) break;  // the interval is over
        settleAt = -1;
        if (answeredSettled()) return out;
        continue;
      }
      if (events.processExited) {
        finish(WaitOutcome::Kind::cancelled, "Parent process gone");
        return out;
      }
      if (events.fileChanged && transcriptSettles()) return out;
      bool markerTouched = events.directoryChanged || contains(events.wholeEntries, markerName) ||
                           contains(events.changedEntries, markerName);
      if (markerTouched && typedPrompt()) return out;
      if (contains(events.wholeEntries, responseName) && answeredWhole()) return out;
      if ((events.directoryChanged || contains(events.changedEntries, responseName)) &&
          !responseName.empty() && settleAt < 0) {
        settleAt = world.monotonicNs() + kSettleNs;
      }
    }
    slept += interval;
  }
}

}  // namespace voxbell::bridge
