#include "bridge/wait.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/files.h"
#include "platform/signals.h"
#include "temp_dir.h"

namespace voxbell::bridge {
namespace {

using platform::WatchEvents;
using voxbell::testing::TempDir;

// A wait whose world is scripted: the n-th wait (counting from 0) reports what `step` returns,
// after `step` has played its part on the files; nullopt lets the wait run out at once. A look
// at what is pending (no time-out) reports what `pending` returns, by default nothing.
struct ScriptedWait {
  TempDir tmp;
  long long clock = 0;
  std::vector<long long> timeouts;
  std::optional<platform::WatchSpec> spec;
  std::function<std::optional<WatchEvents>(int n)> step = [](int) { return std::nullopt; };
  std::function<std::optional<WatchEvents>()> pending = [] { return std::nullopt; };

  [[nodiscard]] std::string scratch() const { return tmp.path; }
  [[nodiscard]] std::string response() const { return tmp / "s-7-response.txt"; }
  [[nodiscard]] std::string transcript() const { return tmp / "t.jsonl"; }
  WaitWorld world() {
    return WaitWorld{
        tmp.path,
        [this](const platform::WatchSpec& s) {
          spec = s;
          return [this](long long timeoutNs) {
            if (timeoutNs == 0) {
              WatchEvents nothing;
              nothing.timedOut = true;
              return pending().value_or(nothing);
            }
            timeouts.push_back(timeoutNs);
            if (auto events = step(static_cast<int>(timeouts.size()) - 1)) return *events;
            clock += timeoutNs;
            WatchEvents ranOut;
            ranOut.timedOut = true;
            return ranOut;
          };
        },
        [this] { return clock; },
        4242,
        [] { return false; },
    };
  }
  WaitOutcome run(TranscriptWatch transcriptWatch = {}, std::function<void()> announce = {}) {
    return waitForAnswer(WaitTargets{"s", response(), 1000, std::move(transcriptWatch)}, world(),
                         announce);
  }
};

WatchEvents whole(const std::string& name) {
  WatchEvents e;
  e.wholeEntries.push_back(name);
  return e;
}

WatchEvents changed(const std::string& name) {
  WatchEvents e;
  e.changedEntries.push_back(name);
  return e;
}

TEST(Wait, WatchesTheResponseTheMarkerTheTranscriptAndTheParent) {
  ScriptedWait w;
  ASSERT_TRUE(platform::writeFileReplacing(w.transcript(), "{}\n"));
  w.step = [&](int) -> std::optional<WatchEvents> {
    EXPECT_TRUE(platform::writeFileReplacing(w.response(), "ok"));
    return whole("s-7-response.txt");
  };
  TranscriptWatch t{w.transcript(), 3, [](std::string_view) { return std::nullopt; }};
  EXPECT_EQ(w.run(t).answer, "ok");
  ASSERT_TRUE(w.spec.has_value());
  EXPECT_EQ(w.spec->directory, w.scratch());
  EXPECT_EQ(w.spec->entries, (std::vector<std::string>{"s-7-response.txt", "s-prompt-typed"}));
  EXPECT_EQ(w.spec->file, w.transcript());
  EXPECT_EQ(w.spec->processId, 4242);
}

TEST(Wait, AResponseClosedOrMovedInIsTakenAtOnceOneSeenChangingAfterSettling) {
  // Written and closed: taken within the first interval, without settling.
  ScriptedWait closed;
  closed.step = [&](int n) -> std::optional<WatchEvents> {
    if (n > 0) return std::nullopt;
    EXPECT_TRUE(platform::writeFileReplacing(closed.response(), "yes"));
    return whole("s-7-response.txt");
  };
  WaitOutcome out = closed.run();
  EXPECT_EQ(out.kind, WaitOutcome::Kind::answered);
  EXPECT_EQ(out.answer, "yes");
  EXPECT_EQ(closed.timeouts.size(), 1u);

  // Seen changing only: looked at once it has had time to settle, still in the first interval.
  ScriptedWait open;
  open.step = [&](int n) -> std::optional<WatchEvents> {
    if (n > 0) return std::nullopt;
    EXPECT_TRUE(platform::writeFileReplacing(open.response(), "maybe"));
    return changed("s-7-response.txt");
  };
  out = open.run();
  EXPECT_EQ(out.answer, "maybe");
  // The looks after the event add up to the settling time (in this world the file's age does
  // not grow while the wait's clock does).
  ASSERT_GE(open.timeouts.size(), 2u);
  long long looked = 0;
  for (size_t i = 1; i < open.timeouts.size(); ++i) looked += open.timeouts[i];
  EXPECT_EQ(looked, kResponseSettleMs * 1000000LL);
  EXPECT_EQ(out.slept, 0);

  // Answered while the prompt was being announced: the watch was already set up, and what it
  // saw is taken as it is, before any settling.
  ScriptedWait early;
  bool announced = false;
  early.pending = [&]() -> std::optional<WatchEvents> {
    if (!announced) return std::nullopt;
    return whole("s-7-response.txt");
  };
  out = early.run({}, [&] {
    EXPECT_TRUE(early.spec.has_value());
    EXPECT_TRUE(platform::writeFileReplacing(early.response(), "at once"));
    announced = true;
  });
  EXPECT_EQ(out.answer, "at once");
  EXPECT_TRUE(early.timeouts.empty());
}

TEST(Wait, EventsThatEndTheWait) {
  struct Case {
    const char* name;
    std::function<WatchEvents(ScriptedWait&)> happen;
    WaitOutcome::Kind kind;
    std::string why;
  } cases[] = {
      {"a prompt typed after the start",
       [](ScriptedWait& w) {
         EXPECT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "2000"));
         return whole("s-prompt-typed");
       },
       WaitOutcome::Kind::settled, "Prompt typed in the terminal"},
      {"where entries are not named (macOS)",
       [](ScriptedWait& w) {
         EXPECT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "2000"));
         WatchEvents e;
         e.directoryChanged = true;
         return e;
       },
       WaitOutcome::Kind::settled, "Prompt typed in the terminal"},
      {"a whole line that settles the prompt",
       [](ScriptedWait& w) {
         platform::appendFile(w.transcript(), "{\"other\":1}\ndone\n");
         WatchEvents e;
         e.fileChanged = true;
         return e;
       },
       WaitOutcome::Kind::settled, "line done"},
      {"the parent gone",
       [](ScriptedWait&) {
         WatchEvents e;
         e.processExited = true;
         return e;
       },
       WaitOutcome::Kind::cancelled, "Parent process gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWait w;
    ASSERT_TRUE(platform::writeFileReplacing(w.transcript(), "start\n"));
    w.step = [&](int n) -> std::optional<WatchEvents> {
      if (n == 0) return c.happen(w);
      return std::nullopt;
    };
    std::vector<std::string> seen;
    TranscriptWatch t{w.transcript(), 6, [&seen](std::string_view line) {
                        seen.emplace_back(line);
                        return line == "done" ? std::optional<std::string>("line done")
                                              : std::nullopt;
                      }};
    WaitOutcome out = w.run(t);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.why, c.why);
    EXPECT_EQ(w.timeouts.size(), 1u);                        // at once, not at a scheduled check
    for (const auto& line : seen) EXPECT_NE(line, "start");  // only what was appended
  }
}

TEST(Wait, WhatDoesNotEndTheWait) {
  ScriptedWait w;
  ASSERT_TRUE(platform::writeFileReplacing(w.transcript(), ""));
  // A prompt typed before the start, half a line, a response not yet valid UTF-8: all seen, none
  // taken; the whole line then ends the wait.
  ASSERT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "999"));
  w.step = [&](int n) -> std::optional<WatchEvents> {
    WatchEvents e;
    switch (n) {
      case 0:
        e.wholeEntries = {"s-prompt-typed"};
        return e;
      case 1:
        platform::appendFile(w.transcript(), "do");
        e.fileChanged = true;
        return e;
      case 2:
        EXPECT_TRUE(platform::writeFileReplacing(w.response(), "caf\xC3"));
        e.wholeEntries = {"s-7-response.txt"};
        return e;
      case 3:
        platform::appendFile(w.transcript(), "ne\n");
        e.fileChanged = true;
        return e;
      default:
        return std::nullopt;
    }
  };
  int calls = 0;
  TranscriptWatch t{w.transcript(), 0, [&calls](std::string_view line) {
                      ++calls;
                      return line == "done" ? std::optional<std::string>("line done")
                                            : std::nullopt;
                    }};
  WaitOutcome out = w.run(t);
  EXPECT_EQ(out.why, "line done");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.timeouts.size(), 4u);
}

TEST(Wait, ATerminationSignalCancelsIt) {
  ScriptedWait w;
  platform::catchTerminationSignals();
  w.step = [](int) -> std::optional<WatchEvents> {
    std::raise(SIGHUP);
    WatchEvents e;
    e.signalled = true;
    return e;
  };
  WaitOutcome out = w.run();
  platform::clearCaughtTerminationSignal();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  EXPECT_EQ(out.kind, WaitOutcome::Kind::cancelled);
  EXPECT_EQ(out.why, "SIGHUP received");
}

}  // namespace
}  // namespace voxbell::bridge
