#include "bridge/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "fake_wait_world.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace voxbell::bridge {
namespace {

using platform::WatchEvents;
using voxbell::testing::changedEntry;
using voxbell::testing::FakeWaitWorld;
using voxbell::testing::wholeEntry;

std::string response(const FakeWaitWorld& w) { return w.tmp / "s-7-response.txt"; }
std::string transcript(const FakeWaitWorld& w) { return w.tmp / "t.jsonl"; }

WaitOutcome run(FakeWaitWorld& w, TranscriptWatch t = {}, std::function<void()> announce = {},
                PromptKind kind = PromptKind::request, std::function<void()> showAgain = {}) {
  PromptWait wait({"s", response(w), 1000, kind, std::move(t)}, w.world());
  return wait.run(announce, showAgain);
}

TEST(Wait, WatchesTheResponseTheMarkerTheTranscriptAndTheParent) {
  FakeWaitWorld w;
  ASSERT_TRUE(platform::writeFileReplacing(transcript(w), "{}\n"));
  w.onWait = [&](int, long long) -> std::optional<WatchEvents> {
    EXPECT_TRUE(platform::writeFileReplacing(response(w), "ok"));
    return wholeEntry("s-7-response.txt");
  };
  TranscriptWatch t{transcript(w), 3, [](std::string_view) { return std::nullopt; }};
  EXPECT_EQ(run(w, t).answer, "ok");
  ASSERT_TRUE(w.spec.has_value());
  EXPECT_EQ(w.spec->directory, w.tmp.path);
  EXPECT_EQ(w.spec->entries,
            (std::vector<std::string>{"s-7-response.txt", "s-prompt-typed", "s-withdrawn"}));
  EXPECT_EQ(w.spec->file, transcript(w));
  EXPECT_EQ(w.spec->processes, std::vector<int>{4242});
}

TEST(Wait, AResponseClosedOrMovedInIsTakenAtOnceOneSeenChangingAfterSettling) {
  // Written and closed: taken within the first interval, without settling.
  FakeWaitWorld closed;
  closed.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    if (n > 0) return std::nullopt;
    EXPECT_TRUE(platform::writeFileReplacing(response(closed), "yes"));
    return wholeEntry("s-7-response.txt");
  };
  WaitOutcome out = run(closed);
  EXPECT_EQ(out.kind, WaitOutcome::Kind::answered);
  EXPECT_EQ(out.answer, "yes");
  EXPECT_EQ(closed.timeouts.size(), 1u);

  // Seen changing only: looked at once it has had time to settle, still in the first interval.
  FakeWaitWorld open;
  open.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    if (n > 0) return std::nullopt;
    EXPECT_TRUE(platform::writeFileReplacing(response(open), "maybe"));
    return changedEntry("s-7-response.txt");
  };
  out = run(open);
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
  FakeWaitWorld early;
  bool announced = false;
  early.pending = [&]() -> std::optional<WatchEvents> {
    if (!announced) return std::nullopt;
    return wholeEntry("s-7-response.txt");
  };
  out = run(early, {}, [&] {
    EXPECT_TRUE(early.spec.has_value());
    EXPECT_TRUE(platform::writeFileReplacing(response(early), "at once"));
    announced = true;
  });
  EXPECT_EQ(out.answer, "at once");
  EXPECT_TRUE(early.timeouts.empty());
}

TEST(Wait, EventsThatEndTheWait) {
  struct Case {
    const char* name;
    std::function<WatchEvents(FakeWaitWorld&)> happen;
    WaitOutcome::Kind kind;
    std::string why;
  } cases[] = {
      {"a prompt typed after the start",
       [](FakeWaitWorld& w) {
         EXPECT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "2000"));
         return wholeEntry("s-prompt-typed");
       },
       WaitOutcome::Kind::settled, "Prompt typed in the terminal"},
      {"where entries are not named (macOS)",
       [](FakeWaitWorld& w) {
         EXPECT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "2000"));
         WatchEvents e;
         e.directoryChanged = true;
         return e;
       },
       WaitOutcome::Kind::settled, "Prompt typed in the terminal"},
      {"a whole line that settles the prompt",
       [](FakeWaitWorld& w) {
         platform::appendFile(transcript(w), "{\"other\":1}\ndone\n");
         WatchEvents e;
         e.fileChanged = true;
         return e;
       },
       WaitOutcome::Kind::settled, "line done"},
      {"the parent gone",
       [](FakeWaitWorld&) {
         WatchEvents e;
         e.processExited = true;
         return e;
       },
       WaitOutcome::Kind::cancelled, "Parent process gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaitWorld w;
    ASSERT_TRUE(platform::writeFileReplacing(transcript(w), "start\n"));
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      if (n == 0) return c.happen(w);
      return std::nullopt;
    };
    std::vector<std::string> seen;
    TranscriptWatch t{transcript(w), 6, [&seen](std::string_view line) {
                        seen.emplace_back(line);
                        return line == "done" ? std::optional<std::string>("line done")
                                              : std::nullopt;
                      }};
    WaitOutcome out = run(w, t);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.why, c.why);
    EXPECT_EQ(w.timeouts.size(), 1u);                        // at once, not at a scheduled check
    for (const auto& line : seen) EXPECT_NE(line, "start");  // only what was appended
  }
}

TEST(Wait, WhatDoesNotEndTheWait) {
  FakeWaitWorld w;
  ASSERT_TRUE(platform::writeFileReplacing(transcript(w), ""));
  // A prompt typed before the start, half a line, a response not yet valid UTF-8: all seen, none
  // taken; the whole line then ends the wait.
  ASSERT_TRUE(platform::writeFileReplacing(w.tmp / "s-prompt-typed", "999"));
  w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    WatchEvents e;
    switch (n) {
      case 0:
        e.wholeEntries = {"s-prompt-typed"};
        return e;
      case 1:
        platform::appendFile(transcript(w), "do");
        e.fileChanged = true;
        return e;
      case 2:
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "caf\xC3"));
        e.wholeEntries = {"s-7-response.txt"};
        return e;
      case 3:
        platform::appendFile(transcript(w), "ne\n");
        e.fileChanged = true;
        return e;
      default:
        return std::nullopt;
    }
  };
  int calls = 0;
  TranscriptWatch t{transcript(w), 0, [&calls](std::string_view line) {
                      ++calls;
                      return line == "done" ? std::optional<std::string>("line done")
                                            : std::nullopt;
                    }};
  WaitOutcome out = run(w, t);
  EXPECT_EQ(out.why, "line done");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.timeouts.size(), 4u);
}

TEST(Wait, ATerminationSignalCancelsIt) {
  FakeWaitWorld w;
  platform::catchTerminationSignals();
  w.onWait = [](int, long long) -> std::optional<WatchEvents> {
    std::raise(SIGHUP);
    WatchEvents e;
    e.signalled = true;
    return e;
  };
  WaitOutcome out = run(w);
  platform::clearCaughtTerminationSignal();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  EXPECT_EQ(out.kind, WaitOutcome::Kind::cancelled);
  EXPECT_EQ(out.why, "SIGHUP received");
}

TEST(Wait, AFinishedTaskEndsOnlyATurnEnd) {
  for (PromptKind kind : {PromptKind::turnEnd, PromptKind::request}) {
    SCOPED_TRACE(kind == PromptKind::turnEnd ? "turn end" : "request");
    FakeWaitWorld w;
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      if (n == 0) {
        EXPECT_TRUE(recordMarker(taskMarkerName("s"), 2000, w.tmp.path));
        return wholeEntry("s-task-finished");
      }
      if (n == 1) {
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "ok"));
        return wholeEntry("s-7-response.txt");
      }
      return std::nullopt;
    };
    WaitOutcome out = run(w, {}, {}, kind);
    if (kind == PromptKind::turnEnd) {
      EXPECT_EQ(out.kind, WaitOutcome::Kind::settled);
      EXPECT_EQ(out.why, "Background task finished");
    } else {
      EXPECT_EQ(out.kind, WaitOutcome::Kind::answered);
      EXPECT_EQ(w.spec->entries,
                (std::vector<std::string>{"s-7-response.txt", "s-prompt-typed", "s-withdrawn"}));
    }
  }
}

TEST(Wait, AnotherPromptWithdrawnPutsThisOneUpAgain) {
  FakeWaitWorld w;
  int shown = 0;
  ASSERT_TRUE(recordMarker(withdrawalMarkerName("s"), 1200, w.tmp.path));  // before it went up
  w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    switch (n) {
      case 0:
        EXPECT_TRUE(recordMarker(withdrawalMarkerName("s"), 3000, w.tmp.path));
        return wholeEntry("s-withdrawn");
      case 1:
        return std::nullopt;  // a scheduled check sees the same withdrawal: nothing new
      case 2:
        w.wall = 4000;
        EXPECT_TRUE(recordMarker(withdrawalMarkerName("s"), 5000, w.tmp.path));
        return wholeEntry("s-withdrawn");
      case 3:
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "still answered"));
        return wholeEntry("s-7-response.txt");
      default:
        return std::nullopt;
    }
  };
  WaitOutcome out = run(w, {}, {}, PromptKind::request, [&] { ++shown; });
  EXPECT_EQ(out.answer, "still answered");
  EXPECT_EQ(shown, 2);
}

TEST(Wait, OversizedOrIrregularResponsesAreNotTaken) {
  std::string big(kMaxResponseBytes + 1, 'x');
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "closed" : "seen changing");
    FakeWaitWorld w;
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      if (n > 0) return std::nullopt;
      EXPECT_TRUE(platform::writeFileReplacing(response(w), big));
      return whole ? wholeEntry("s-7-response.txt") : changedEntry("s-7-response.txt");
    };
    WaitOutcome out = run(w);
    EXPECT_EQ(out.kind, WaitOutcome::Kind::refused);
    EXPECT_EQ(out.why, "Response larger than 1048576 bytes refused");
  }
  // A named pipe at the response path holds nothing up; the answer written afterwards counts.
  FakeWaitWorld w;
  ASSERT_EQ(::mkfifo(response(w).c_str(), 0600), 0);
  w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    if (n == 0) return wholeEntry("s-7-response.txt");
    if (n == 1) {
      std::filesystem::remove(response(w));
      EXPECT_TRUE(platform::writeFileReplacing(response(w), "real"));
      return wholeEntry("s-7-response.txt");
    }
    return std::nullopt;
  };
  ::testing::internal::CaptureStderr();
  WaitOutcome out = run(w);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.answer, "real");
  size_t first = err.find("Not a regular file, taken as not there: " + response(w));
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("Not a regular file", first + 1), std::string::npos) << err;  // once
}

}  // namespace
}  // namespace voxbell::bridge
