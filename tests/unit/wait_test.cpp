#include "bridge/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "fake_wait_world.h"
#include "hook/limits.h"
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

WaitOutcome run(FakeWaitWorld& w, TranscriptWatch t = {},
                const std::function<void()>& announce = {}, bool turnEnd = false,
                const std::function<void()>& showAgain = {}, hook::SessionMarks seen = {}) {
  PromptWait wait({"s", "s-7-response.txt", std::move(seen), turnEnd, std::move(t)}, w.world());
  return wait.run(
      [&announce] {
        if (announce) announce();
        return std::string();
      },
      showAgain);
}

bool mark(const FakeWaitWorld& w, const std::string& name, const std::string& token = "") {
  return hook::recordMarker(name, token, w.scratchDir);
}

TEST(Wait, WatchesTheResponseTheMarkerTheTranscriptAndTheParent) {
  FakeWaitWorld w;
  ASSERT_TRUE(platform::writeFileReplacing(transcript(w), "{}\n"));
  w.onWait = [&](int, long long) -> std::optional<WatchEvents> {
    EXPECT_TRUE(platform::writeFileReplacing(response(w), "ok"));
    return wholeEntry("s-7-response.txt");
  };
  TranscriptWatch t{.path = transcript(w), .offset = 3, .endsWait = [](std::string_view) {
                      return std::nullopt;
                    }};
  EXPECT_EQ(run(w, t).answer, "ok");
  ASSERT_TRUE(w.spec.has_value());
  ASSERT_NE(hook::scratchDirectory(w.tmp.path), nullptr);
  EXPECT_EQ(w.spec->directory, hook::scratchDirectory(w.tmp.path)->descriptor());
  EXPECT_EQ(w.spec->entries,
            (std::vector<std::string>{"s-7-response.txt", "s-prompt-typed", "s-withdrawn"}));
  EXPECT_EQ(w.spec->files, std::vector<std::string>{transcript(w)});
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
         EXPECT_TRUE(mark(w, "s-prompt-typed"));
         return wholeEntry("s-prompt-typed");
       },
       WaitOutcome::Kind::settled, "Prompt typed in the terminal"},
      {"where entries are not named (macOS)",
       [](FakeWaitWorld& w) {
         EXPECT_TRUE(mark(w, "s-prompt-typed"));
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
    TranscriptWatch t{transcript(w), 6, false, [&seen](std::string_view line) {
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
  // A prompt typed before the start, half a line, another file of the directory: all seen, none
  // taken; the whole line then ends the wait.
  ASSERT_TRUE(mark(w, "s-prompt-typed", "typed before"));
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
        e.wholeEntries = {"s-8-response.txt"};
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
  TranscriptWatch t{transcript(w), 0, false, [&calls](std::string_view line) {
                      ++calls;
                      return line == "done" ? std::optional<std::string>("line done")
                                            : std::nullopt;
                    }};
  WaitOutcome out = run(w, t, {}, false, {}, {"typed before", ""});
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
  for (bool turnEnd : {true, false}) {
    SCOPED_TRACE(turnEnd ? "turn end" : "request");
    FakeWaitWorld w;
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      if (n == 0) {
        EXPECT_TRUE(mark(w, "s-task-finished"));
        return wholeEntry("s-task-finished");
      }
      if (n == 1) {
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "ok"));
        return wholeEntry("s-7-response.txt");
      }
      return std::nullopt;
    };
    WaitOutcome out = run(w, {}, {}, turnEnd);
    if (turnEnd) {
      EXPECT_EQ(out.kind, WaitOutcome::Kind::settled);
      EXPECT_EQ(out.why, "Background task finished");
    } else {
      EXPECT_EQ(out.kind, WaitOutcome::Kind::answered);
      EXPECT_EQ(w.spec->entries,
                (std::vector<std::string>{"s-7-response.txt", "s-prompt-typed", "s-withdrawn"}));
    }
  }
}

TEST(Wait, AnotherPromptWithdrawnPutsThisOneUpAgainOnceTheAppTookTheDismissal) {
  FakeWaitWorld w;
  int shown = 0;
  ASSERT_TRUE(mark(w, "s-withdrawn", "before.json"));  // before it went up: nothing new
  long long takenAt = -1;
  w.pendingRecords = {"d1.json"};
  w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    switch (n) {
      case 0:
        EXPECT_TRUE(mark(w, "s-withdrawn", "d1.json"));
        return wholeEntry("s-withdrawn");
      case 3:
        // The app takes the dismissal: the prompt goes up again at the next look.
        w.pendingRecords.clear();
        takenAt = w.clock;
        return std::nullopt;
      case 6:
        EXPECT_EQ(shown, 1);
        // A second withdrawal whose dismissal could not be written: up again at once.
        EXPECT_TRUE(mark(w, "s-withdrawn"));
        return wholeEntry("s-withdrawn");
      case 7:
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "still answered"));
        return wholeEntry("s-7-response.txt");
      default:
        return std::nullopt;
    }
  };
  WaitOutcome out = run(w, {}, {}, false, [&] {
    ++shown;
    if (shown == 1) {
      EXPECT_GE(w.clock, takenAt);
    }
  });
  EXPECT_EQ(out.answer, "still answered");
  EXPECT_EQ(shown, 2);
  // While the dismissal waited in the inbox, the wait looked at it often, not once a second.
  ASSERT_GE(w.timeouts.size(), 3u);
  EXPECT_LE(w.timeouts[1], 20 * 1000000LL);
}

TEST(Wait, AnAnsweredPromptIsNeverPutUpAgain) {
  // The answer comes just after another prompt of the session was withdrawn, at the same moment
  // or before the app took the dismissal: it answers the prompt as the app showed it.
  for (int answeredAt : {0, 1}) {
    SCOPED_TRACE(answeredAt);
    FakeWaitWorld w;
    int shown = 0;
    w.pendingRecords = {"d.json"};
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      WatchEvents e;
      if (n == 0) {
        EXPECT_TRUE(mark(w, "s-withdrawn", "d.json"));
        e.wholeEntries.push_back("s-withdrawn");
      }
      if (n == 1) w.pendingRecords.clear();
      if (n == answeredAt) {
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "yes"));
        e.changedEntries.push_back("s-7-response.txt");  // still being written, for all it knows
      }
      return e.wholeEntries.empty() && e.changedEntries.empty() ? std::optional<WatchEvents>()
                                                                : std::optional(e);
    };
    WaitOutcome out = run(w, {}, {}, false, [&] { ++shown; });
    EXPECT_EQ(out.answer, "yes");
    EXPECT_EQ(shown, 0);
  }
  // An app that never takes the dismissal (not running): the prompt goes up again after a while.
  FakeWaitWorld w;
  int shown = 0;
  w.pendingRecords = {"d.json"};
  w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
    if (n == 0) {
      EXPECT_TRUE(mark(w, "s-withdrawn", "d.json"));
      return wholeEntry("s-withdrawn");
    }
    if (shown == 1) {
      EXPECT_TRUE(platform::writeFileReplacing(response(w), "later"));
      return wholeEntry("s-7-response.txt");
    }
    return std::nullopt;
  };
  WaitOutcome out = run(w, {}, {}, false, [&] {
    ++shown;
    EXPECT_GE(w.clock, kReshowWaitMs * 1000000LL);
  });
  EXPECT_EQ(out.answer, "later");
  EXPECT_EQ(shown, 1);
}

TEST(Wait, WithoutSystemEventsItChecksEverySecondThroughout) {
  FakeWaitWorld w;
  w.shortfall = "no inotify instance (Too many open files)";
  ::testing::internal::CaptureStderr();
  WaitOutcome out = run(w);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.kind, WaitOutcome::Kind::timedOut);
  ASSERT_EQ(w.sleeps.size(), static_cast<size_t>(kPollTimeLimit));
  for (int s : w.sleeps) EXPECT_EQ(s, 1);
  EXPECT_NE(err.find("Waiting for the answer, checking every second: no inotify instance (Too "
                     "many open files)"),
            std::string::npos)
      << err;
  // A typed prompt, a withdrawal and an answer are each noticed at the next second, in the late
  // phase too.
  struct Case {
    const char* what;
    std::function<void(FakeWaitWorld&)> happen;
    WaitOutcome::Kind kind;
  } cases[] = {
      {"typed", [](FakeWaitWorld& f) { EXPECT_TRUE(mark(f, "s-prompt-typed")); },
       WaitOutcome::Kind::settled},
      {"answered",
       [](FakeWaitWorld& f) {
         EXPECT_TRUE(platform::writeFileReplacing(response(f), "ok"));
         std::filesystem::last_write_time(
             response(f), std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1));
       },
       WaitOutcome::Kind::answered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWaitWorld f;
    f.shortfall = "no inotify instance";
    f.onSleep = [&](int slept) {
      if (slept == 1000) c.happen(f);
    };
    ::testing::internal::CaptureStderr();
    out = run(f);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.slept, 1000);
  }
  FakeWaitWorld f;
  f.shortfall = "no inotify instance";
  int shown = 0;
  f.onSleep = [&](int slept) {
    if (slept == 1000) {
      EXPECT_TRUE(mark(f, "s-withdrawn"));
    }
    if (slept == 1002) {
      EXPECT_TRUE(platform::writeFileReplacing(response(f), "done"));
    }
  };
  ::testing::internal::CaptureStderr();
  out = run(f, {}, {}, false, [&] {
    ++shown;
    EXPECT_EQ(f.slept, 1000);
  });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown, 1);
}

// The prompt's guard (its run's watcher) is watched too: the moment it ends it is started anew,
// before any check of the schedule, and its successor is watched in turn; a guard that is still
// the same one is not watched twice. Where the system refuses the watch, only the checks tend it.
TEST(Wait, AGuardThatEndsIsStartedAnewAtOnceAndItsSuccessorWatched) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the system refuses to watch it" : "watched");
    FakeWaitWorld w;
    w.refusesChildren = refused;
    int guard = 100;
    std::vector<size_t> tended;  // how many timed waits had begun at each call
    w.onWait = [&](int n, long long) -> std::optional<WatchEvents> {
      if (refused || n > 0) return std::nullopt;
      guard = 101;  // what the guard does once its process has ended: starts another
      WatchEvents e;
      e.childExited = true;
      return e;
    };
    w.onSleep = [&](int slept) {
      if (slept == 1) guard = 101;
      if (slept == 2) {
        EXPECT_TRUE(platform::writeFileReplacing(response(w), "ok"));
      }
    };
    PromptWait wait({"s", "s-7-response.txt", {}, false, {}}, w.world());
    WaitOutcome out = wait.run([] { return std::string(); }, {},
                               [&] {
                                 tended.push_back(w.timeouts.size());
                                 return guard;
                               });
    EXPECT_EQ(out.answer, "ok");
    EXPECT_EQ(w.children, (std::vector<int>{100, 101}));
    // Watched: tended at the first check, then at once on its end, before the first second ran
    // out; refused: at each check of the schedule only.
    EXPECT_EQ(tended, refused ? (std::vector<size_t>{0, 1, 2}) : (std::vector<size_t>{0, 1, 2, 3}));
  }
}

TEST(Wait, AReplacedScratchDirectoryEndsIt) {
  FakeWaitWorld w;
  w.scratchDir = w.tmp / "scratch";
  ASSERT_NE(hook::scratchDirectory(w.scratchDir), nullptr);
  w.onSleep = [&](int slept) {
    if (slept != 2) return;
    // Removed and made anew under the same name, with an answer waiting in it.
    std::filesystem::remove_all(w.scratchDir);
    std::filesystem::create_directory(w.scratchDir);
    EXPECT_TRUE(platform::writeFileReplacing(w.scratchDir + "/s-7-response.txt", "allow"));
  };
  WaitOutcome out = run(w);
  EXPECT_EQ(out.kind, WaitOutcome::Kind::cancelled);
  EXPECT_EQ(out.why, "Scratch directory " + w.scratchDir + " replaced");
  EXPECT_EQ(out.slept, 2);
}

TEST(Wait, ATranscriptThatAppearsLaterIsFollowedFromItsStart) {
  FakeWaitWorld w;
  w.onSleep = [&](int slept) {
    if (slept == 2) platform::appendFile(transcript(w), "call\n");
    if (slept == 400) platform::appendFile(transcript(w), "result\n");
  };
  std::vector<std::string> seen;
  TranscriptWatch t{transcript(w), 0, true, [&seen](std::string_view line) {
                      seen.emplace_back(line);
                      return line == "result" ? std::optional<std::string>("answered there")
                                              : std::nullopt;
                    }};
  WaitOutcome out = run(w, t);
  EXPECT_EQ(out.why, "answered there");
  EXPECT_EQ(seen, (std::vector<std::string>{"call", "result"}));
  // Looked at every second, also after five minutes: the file is not watched by the system.
  EXPECT_EQ(out.slept, 400);
}

TEST(Wait, OversizedOrIrregularResponsesAreNotTaken) {
  std::string big(hook::kMaxAnswerBytes + 1, 'x');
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
