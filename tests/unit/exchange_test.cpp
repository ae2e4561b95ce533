/*
 * Runs sendToVoxbellAndWait through whole exchanges, with waiting and exiting faked but real files
 * in a temporary folder. A prompt leaves a message file in the scratch folder and an update record
 * in the app's inbox, then the response file is checked between sleeps. The tests play the app, or
 * another hook, from the onSleep callback, which fires during the wait, so what it writes is found
 * by a later check. An exchange ends with an answer, with no answer after a timeout or refusal, or
 * with no answer and a recorded exit status.
 */
#include "bridge/exchange.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bridge/delivery.h"
#include "fake_wait_world.h"
#include "hook/limits.h"
#include "hook/markers.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace voxbell::bridge {
namespace {

using voxbell::testing::TempDir;

// The fake wait world, with the app's inbox in the same temporary folder and an exit that is
// only recorded.
struct FakeWorld : voxbell::testing::FakeWaitWorld {
  // Empty until an exit is asked for, which tells a plain return without an answer from an
  // exchange that meant to end the process.
  std::optional<int> exitStatus;

  // Environment variables belong to the whole process, so the world built last decides where later
  // records go.
  FakeWorld() {
    scratchDir = tmp / "scratch";
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    ::setenv("VOXBELL_SCHEME", "-", 1);  // no wake-up URL: nothing is launched from tests
  }
  ~FakeWorld() {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("VOXBELL_SCHEME");
  }
  [[nodiscard]] std::string scratch() const { return scratchDir; }
  // The exit callback writes into this object, so the FakeWorld must outlive what is returned.
  // Delivery is the real deliverAgentPayload, which is why records can be read back from the inbox
  // folder.
  ExchangeWorld exchangeWorld() {
    return ExchangeWorld{
        world(),
        [](const Prompt&) { return std::optional<std::string>("T"); },
        [this](int status) { exitStatus = status; },
        deliverAgentPayload,
    };
  }
  // A missing inbox counts as no records, and an unreadable record appears as "?" so that it still
  // counts. The order is the listing's, so tests that expect different records search for one
  // instead of relying on its position.
  [[nodiscard]] std::vector<std::string> inboxRecords() const {
    std::vector<std::string> out;
    std::string inbox = tmp / "data/voxbell/agent/inbox";
    for (const auto& name : platform::listDirectory(inbox).value_or(std::vector<std::string>{})) {
      out.push_back(platform::readFile(inbox + "/" + name).value_or("?"));
    }
    return out;
  }
};

// The file key names the prompt's files: "stop" gives sess-stop-message.txt and
// sess-stop-response.txt. Without a key the process id takes its place, and the files are removed
// after an answer instead of kept.
Prompt request(std::optional<std::string> fileKey) {
  return Prompt{.status = AppStatus::permission,
                .summary = "Run command?",
                .message = "{\"toolName\":\"Bash\"}",
                .sessionId = "sess",
                .cwd = "/w",
                .project = "proj",
                .branch = "main",
                .fileKey = std::move(fileKey)};
}

// The exchange runs inside the test process, so its process id is the one found in the file names
// and request ids.
std::string pidKey() { return std::to_string(::getpid()); }

TEST(Exchange, PollsOnTheFixedScheduleThenTimesOut) {
  FakeWorld w;
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request(std::nullopt), w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  ASSERT_EQ(w.sleeps.size(), 450u);  // one sleep after each of the 450 checks
  // 300 sleeps of 1 second and 150 of 10 seconds make 300 + 1500 = 1800 seconds, the figure in the
  // log line.
  for (size_t i = 0; i < w.sleeps.size(); ++i) EXPECT_EQ(w.sleeps[i], i < 300 ? 1 : 10) << i;
  EXPECT_NE(
      err.find("] Poll timeout after 1800s for session=sess requestId=sess-" + pidKey() + "\n"),
      std::string::npos)
      << err;
  // The prompt is withdrawn and its message file removed.
  auto records = w.inboxRecords();
  // One record is the update that put the prompt up, the other its dismissal.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(std::find(records.begin(), records.end(), R"({"kind":"dismiss","sessionId":"sess"})"),
            records.end());
  EXPECT_FALSE(platform::pathExists(w.scratch() + "/sess-" + pidKey() + "-message.txt"));
  // A timeout is an ordinary return without an answer, not an exit.
  EXPECT_FALSE(w.exitStatus.has_value());
}

TEST(Exchange, AnnouncesThePromptBeforeWaiting) {
  FakeWorld w;
  std::string message = w.scratch() + "/sess-" + pidKey() + "-message.txt";
  std::string response = w.scratch() + "/sess-" + pidKey() + "-response.txt";
  // The first sleep comes after delivery, so the message file must be complete by now; the answer
  // written here is found at the next check.
  w.onSleep = [&](int) {
    // Seen from the app: the message is there and one update record names it.
    EXPECT_EQ(platform::readFile(message), "{\"toolName\":\"Bash\"}");
    ASSERT_TRUE(platform::writeFileReplacing(response, "allow"));
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request(std::nullopt), w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "allow");
  auto records = w.inboxRecords();
  ASSERT_EQ(records.size(), 1u);
  auto parsed = nlohmann::json::parse(records[0]);
  EXPECT_EQ(parsed["messageFile"], message);
  EXPECT_EQ(parsed["responseFile"], response);
  EXPECT_EQ(parsed["requestId"], "sess-" + pidKey());
  EXPECT_EQ(parsed["title"], "T");
  EXPECT_EQ(parsed["status"], "permission");
  // The record names the message file and does not carry the text itself.
  EXPECT_EQ(parsed.count("message"), 0u);
  EXPECT_NE(err.find("] Notification sent: status=permission session=sess requestId=sess-" +
                     pidKey() + " summary=Run command?\n"),
            std::string::npos);
  EXPECT_NE(err.find("] Poll got response (5 chars) for session=sess requestId=sess-" + pidKey()),
            std::string::npos);
  // Without a file key both files are cleaned up after an answer.
  EXPECT_FALSE(platform::pathExists(message));
  EXPECT_FALSE(platform::pathExists(response));
}

TEST(Exchange, AnswerStates) {
  struct Case {
    const char* name;
    std::optional<std::string> fileKey;
    // Compared with the total slept so far, not with the number of sleeps.
    int answerAt;  // seconds slept when the app answers; -1: before the first check
    std::string content;
    size_t expectedSleeps;
    bool filesStay;
    std::string countLine;
  } cases[] = {
      {"answered during delivery: no sleep", std::nullopt, -1, "yes", 0, false, "(3 chars)"},
      {"empty answer is an answer", std::nullopt, 5, "", 5, false, "(0 chars)"},
      {"characters, not bytes", std::nullopt, 2, "caf\xC3\xA9s", 2, false, "(5 chars)"},
      {"slow phase", "stop", 305, "later", 301, true, "(5 chars)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    std::string key = c.fileKey.value_or(pidKey());
    std::string message = w.scratch() + "/sess-" + key + "-message.txt";
    std::string response = w.scratch() + "/sess-" + key + "-response.txt";
    w.onSleep = [&](int slept) {
      // At or past the time, not exactly at it: the ten-second steps go from 300 to 310 and would
      // miss 305.
      if (slept >= c.answerAt) {
        ASSERT_TRUE(platform::writeFileReplacing(response, c.content));
      }
    };
    if (c.answerAt < 0) {
      // Simulate an app that answers at once by answering from the title lookup, which runs
      // after the stale response file was removed and before the first check.
      ExchangeWorld world = w.exchangeWorld();
      world.title = [&](const Prompt&) {
        EXPECT_TRUE(platform::writeFileReplacing(response, c.content));
        // A prompt without a title is put up and answered like any other.
        return std::optional<std::string>();
      };
      ::testing::internal::CaptureStderr();
      auto answer = sendToVoxbellAndWait(request(c.fileKey), world);
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(answer, c.content);
      EXPECT_EQ(w.sleeps.size(), c.expectedSleeps);
      EXPECT_NE(err.find("Poll got response " + c.countLine), std::string::npos) << err;
      continue;
    }
    ::testing::internal::CaptureStderr();
    auto answer = sendToVoxbellAndWait(request(c.fileKey), w.exchangeWorld());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.content);
    EXPECT_EQ(w.sleeps.size(), c.expectedSleeps);
    EXPECT_NE(err.find("Poll got response " + c.countLine), std::string::npos) << err;
    // Only the case with a file key keeps its message and response after the answer.
    EXPECT_EQ(platform::pathExists(message), c.filesStay);
    EXPECT_EQ(platform::pathExists(response), c.filesStay);
  }
}

TEST(Exchange, StaleOrUnreadableResponsesAreNotAnswers) {
  FakeWorld w;
  std::string response = w.scratch() + "/sess-stop-response.txt";
  // The folder has to exist before the exchange starts, so that a response can already be lying in
  // it.
  ASSERT_TRUE(platform::createDirectories(w.scratch(), nullptr, 0700));
  ASSERT_TRUE(platform::writeFileReplacing(response, "stale answer"));
  // The stale file must be gone before the first check, or it would be taken with no sleep at all.
  // From the third second a directory stands in the response's place; it cannot be read as an
  // answer, so the wait goes on until the sixth.
  w.onSleep = [&](int slept) {
    if (slept == 3) {
      ASSERT_TRUE(platform::createDirectories(response));
    }  // a directory
    if (slept == 4) std::filesystem::remove(response);
    if (slept == 6) {
      ASSERT_TRUE(platform::writeFileReplacing(response, "fresh"));
    }
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request("stop"), w.exchangeWorld());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "fresh");
  EXPECT_EQ(w.sleeps.size(), 6u);
}

TEST(Exchange, AnAnswerStillBeingWrittenIsTakenWhole) {
  FakeWorld w;
  std::string response = w.scratch() + "/sess-stop-response.txt";
  // The app writes its answer in three pieces, the later ones while the hook lets it settle
  // (the waits shorter than a second).
  std::vector<std::string> pieces = {"Please ", "add ", "tests."};
  size_t written = 0;
  auto writeNext = [&] {
    if (written < pieces.size()) {
      ASSERT_TRUE(platform::appendFile(response, pieces[written++]));
    }
  };
  w.onSleep = [&](int slept) {
    if (slept == 2) writeNext();
  };
  std::vector<long long> settling;
  w.onWait = [&](int, long long timeoutNs) -> std::optional<platform::WatchEvents> {
    // Waits of a second or more belong to the polling schedule; the shorter ones are the settling,
    // and each of them brings the next piece while any is left.
    if (timeoutNs > 0 && timeoutNs < 1000000000LL) {
      settling.push_back(timeoutNs);
      writeNext();
    }
    return std::nullopt;
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request("stop"), w.exchangeWorld());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "Please add tests.");
  EXPECT_EQ(w.sleeps.size(), 2u);  // taken in the interval after the first piece
  // The first piece arrives in the polling sleep, the second and third in two settling waits, and
  // at least one more must pass with nothing new before the answer counts as finished.
  ASSERT_GE(settling.size(), 3u);
  // The limit is in milliseconds and the waits in nanoseconds, hence the factor of a million.
  for (long long ns : settling) EXPECT_LE(ns, kResponseSettleMs * 1000000LL) << ns;

  // An answer written long ago is taken without waiting.
  FakeWorld old;
  std::string oldResponse = old.scratch() + "/sess-stop-response.txt";
  old.onSleep = [&](int slept) {
    if (slept != 1) return;
    ASSERT_TRUE(platform::writeFileReplacing(oldResponse, "yes"));
    // The file is dated back in the same callback that writes it, so the next check already sees
    // an answer five seconds old.
    std::filesystem::last_write_time(
        oldResponse, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5));
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sendToVoxbellAndWait(request("stop"), old.exchangeWorld()), "yes");
  ::testing::internal::GetCapturedStderr();
  // A wait between zero and one second would be a settling wait, which an old answer must not
  // cause.
  for (long long ns : old.timeouts) EXPECT_TRUE(ns == 0 || ns >= 1000000000LL) << ns;
}

// A termination signal and a vanished parent end the wait in the same way: the prompt is
// dismissed, the exit status is 0 and no answer is returned. Only the log line differs.
TEST(Exchange, InterruptionDismissesAndEnds) {
  struct Case {
    const char* name;
    int signal;
    bool parentGone;
    std::string line;
  } cases[] = {
      {"SIGINT", SIGINT, false, "SIGINT received \xE2\x80\x94 dismissing session=sess and exiting"},
      {"SIGTERM", SIGTERM, false,
       "SIGTERM received \xE2\x80\x94 dismissing session=sess and exiting"},
      {"SIGHUP", SIGHUP, false, "SIGHUP received \xE2\x80\x94 dismissing session=sess and exiting"},
      {"parent gone", 0, true,
       "Parent process gone \xE2\x80\x94 dismissing session=sess and exiting"},
  };
  platform::catchTerminationSignals();  // as the entry point does, for the whole run
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.onSleep = [&](int slept) {
      if (slept < 3) return;
      // The handler has run by the time raise returns, so the signal is already noted when the
      // wait goes on. A signal of 0 marks the case where only the parent disappears.
      if (c.signal != 0) std::raise(c.signal);
      w.startersGone = c.parentGone;
    };
    ::testing::internal::CaptureStderr();
    auto answer = sendToVoxbellAndWait(request(std::nullopt), w.exchangeWorld());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(w.exitStatus, 0);
    // The interruption comes during the third sleep and is noticed before a fourth one starts.
    EXPECT_EQ(w.sleeps.size(), 3u);
    EXPECT_NE(err.find("] " + c.line + "\n"), std::string::npos) << err;
    auto records = w.inboxRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), R"({"kind":"dismiss","sessionId":"sess"})"),
              records.end());
    // Neither file is removed on an interruption.
    EXPECT_TRUE(platform::pathExists(w.scratch() + "/sess-" + pidKey() + "-message.txt"));
    // A signal left noted would end the next case before its prompt was put up.
    platform::clearCaughtTerminationSignal();
  }
  // The handlers stay for the whole run; restore the defaults here for the rest of the suite.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
}

TEST(Exchange, ASignalBeforeThePromptKeepsItFromBeingPutUp) {
  FakeWorld w;
  platform::catchTerminationSignals();
  std::raise(SIGTERM);  // arrived while the handler prepared the prompt
  // Putting the default handlers back does not undo the signal already caught; the exchange still
  // finds it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request(std::nullopt), w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  platform::clearCaughtTerminationSignal();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(w.exitStatus, 0);
  // The signal is looked at before anything is written or delivered, so the wait never begins.
  EXPECT_TRUE(w.sleeps.empty());
  EXPECT_NE(err.find("] SIGTERM received \xE2\x80\x94 dismissing session=sess and exiting\n"),
            std::string::npos)
      << err;
  // Nothing was put up, so nothing is withdrawn (which would take the session's other prompts
  // off the app for nothing).
  EXPECT_TRUE(w.inboxRecords().empty());
  EXPECT_FALSE(platform::pathExists(w.scratch() + "/sess-" + pidKey() + "-message.txt"));
}

// A prompt without its message file could never be shown: it is not put up at all.
TEST(Exchange, UnusableNamesAreNeverTouched) {
  FakeWorld w;
  Prompt r = request(std::nullopt);
  // Joined to the scratch folder, this name would lead one level up, to escape-<pid>-message.txt
  // beside it, which is the path checked below.
  r.sessionId = "../escape";
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(r, w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  // A prompt that cannot be put up ends the hook with status 0, as an interruption does.
  EXPECT_EQ(w.exitStatus, 0);
  EXPECT_TRUE(w.sleeps.empty());
  EXPECT_FALSE(platform::pathExists(w.tmp / ("escape-" + pidKey() + "-message.txt")));
  EXPECT_TRUE(w.inboxRecords().empty());
  EXPECT_NE(err.find("] Prompt not put up (the message file could not be written: its name is "
                     "not a file name)"),
            std::string::npos)
      << err;
}

TEST(Exchange, AnOversizedAnswerIsRefusedAndThePromptWithdrawn) {
  FakeWorld w;
  std::string response = w.scratch() + "/sess-stop-response.txt";
  w.onSleep = [&](int slept) {
    if (slept == 2) {
      // One byte over the limit: 1048577 bytes against the 1048576 named in the log line.
      ASSERT_TRUE(
          platform::writeFileReplacing(response, std::string(hook::kMaxAnswerBytes + 1, 'x')));
    }
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request("stop"), w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  // The refusal returns without an answer, as a timeout does, and asks for no exit.
  EXPECT_FALSE(w.exitStatus.has_value());
  EXPECT_NE(err.find("] Response larger than 1048576 bytes refused for session=sess "
                     "requestId=sess-stop \xE2\x80\x94 withdrawing the prompt\n"),
            std::string::npos)
      << err;
  // A file key normally keeps the response; a refused one is removed all the same.
  EXPECT_FALSE(platform::pathExists(response));
  auto records = w.inboxRecords();
  EXPECT_NE(std::find(records.begin(), records.end(), R"({"kind":"dismiss","sessionId":"sess"})"),
            records.end());
}

TEST(Exchange, AnotherPromptWithdrawnPutsThisOneUpAgainAndItsAnswerCounts) {
  FakeWorld w;
  std::string response = w.scratch() + "/sess-stop-response.txt";
  w.onSleep = [&](int slept) {
    if (slept == 2) {
      // Plays another hook of the same session withdrawing its prompt. A dismissal names only the
      // session, so it takes this prompt off the app too, and the marker tells this hook to put it
      // up again.
      ASSERT_TRUE(hook::recordMarker(hook::withdrawalMarkerName("sess"), "", w.scratch()));
    }
    if (slept == 3) {
      ASSERT_TRUE(platform::writeFileReplacing(response, "allow"));
    }
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request("stop"), w.exchangeWorld());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "allow");
  auto records = w.inboxRecords();
  // Both are updates: the prompt was answered, so no dismissal follows.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);  // the same update record, delivered again
  EXPECT_NE(err.find("] Showing the prompt again (another prompt of the session was withdrawn): "
                     "session=sess requestId=sess-stop\n"),
            std::string::npos)
      << err;
}

TEST(Exchange, EachTurnEndHasFilesOfItsOwn) {
  FakeWorld w;
  ASSERT_TRUE(platform::createDirectories(w.scratch(), nullptr, 0700));
  auto file = [&](const std::string& name) { return w.scratch() + "/" + name; };
  // What earlier turn ends of the session left, and another session's. The earlier hook's process
  // id is one no process can have (above every system's pid_max): it has ended.
  for (const char* name : {"sess-stop-2147483646-message.txt", "sess-stop-2147483646-response.txt",
                           "sess-stop-message.txt", "other-stop-12-message.txt"}) {
    ASSERT_TRUE(platform::writeFileReplacing(file(name), "old"));
  }
  Prompt p = request("stop-13");
  // The key is this turn end's own, while "stop" names the family whose earlier files it clears
  // away: sess-stop-message.txt as well as those with a process id in the name.
  p.replaces = "stop";
  w.onSleep = [&](int slept) {
    // By the first sleep the earlier files have been cleared, so their absence is checked before
    // the late answer below creates one of them again.
    if (slept == 1) {
      for (const char* gone : {"sess-stop-2147483646-message.txt",
                               "sess-stop-2147483646-response.txt", "sess-stop-message.txt"}) {
        EXPECT_FALSE(platform::pathExists(file(gone))) << gone;
      }
      EXPECT_TRUE(platform::pathExists(file("other-stop-12-message.txt")));
      // A late answer to the earlier turn's end lands in its own file, not this one's.
      ASSERT_TRUE(platform::writeFileReplacing(file("sess-stop-2147483646-response.txt"), "stale"));
    }
    if (slept == 2) {
      // The stale answer from the first second was not taken; only this file, named after the
      // prompt's own key, ends the wait.
      ASSERT_TRUE(platform::writeFileReplacing(file("sess-stop-13-response.txt"), "new"));
    }
  };
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(p, w.exchangeWorld());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, "new");
  EXPECT_TRUE(platform::pathExists(file("sess-stop-13-message.txt")));  // kept, as before
}

// A later turn's end finds the session's earlier one through the session's register of kept
// files, without looking through the directory (a look was made a moment ago): the earlier one's
// files go once its hook has ended, while an old file of another ended hook, which a look would
// remove, is still there.
TEST(Exchange, ATurnEndReplacesTheSessionsEarlierOneWithoutListingTheDirectory) {
  FakeWorld w;
  ASSERT_TRUE(platform::createDirectories(w.scratch(), nullptr, 0700));
  auto file = [&](const std::string& name) { return w.scratch() + "/" + name; };
  // Written just now, this marker stands for the recent look that makes another one unnecessary.
  ASSERT_TRUE(platform::writeFileReplacing(file("prompt-files-tidied"), ""));
  ASSERT_TRUE(platform::writeFileReplacing(file("other-2147483646-message.txt"), "old"));
  // Two hours old and left by an ended hook, so a look through the directory would take it away.
  // That it survives to the end shows that none was made.
  std::filesystem::last_write_time(
      file("other-2147483646-message.txt"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  auto turnEnd = [](const char* key) {
    Prompt p = request(key);
    p.replaces = "stop";
    return p;
  };
  // Counted here and set back to zero between the two prompts, so that each one's first sleep can
  // be told apart.
  int sleeps = 0;
  w.onSleep = [&](int) {
    if (++sleeps == 1) {
      EXPECT_TRUE(platform::writeFileReplacing(file("sess-stop-2147483646-response.txt"), "a"));
    }
  };
  ::testing::internal::CaptureStderr();
  // The first turn end runs under the process id no process can have, so to the second one its
  // hook has already ended.
  EXPECT_EQ(sendToVoxbellAndWait(turnEnd("stop-2147483646"), w.exchangeWorld()), "a");
  EXPECT_TRUE(platform::pathExists(file("sess-stop-2147483646-message.txt")));  // kept
  sleeps = 0;
  w.onSleep = [&](int) {
    if (++sleeps > 1) return;
    // The second prompt has found the first through the register and removed both of its files
    // before its own wait begins.
    EXPECT_FALSE(platform::pathExists(file("sess-stop-2147483646-message.txt")));
    EXPECT_FALSE(platform::pathExists(file("sess-stop-2147483646-response.txt")));
    EXPECT_TRUE(platform::writeFileReplacing(file("sess-stop-13-response.txt"), "b"));
  };
  EXPECT_EQ(sendToVoxbellAndWait(turnEnd("stop-13"), w.exchangeWorld()), "b");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(platform::pathExists(file("other-2147483646-message.txt")));
  // The register now holds only the newest key, as the earlier one's files are gone.
  EXPECT_EQ(platform::readFile(file("sess-stop-kept")), "stop-13\n");
}

TEST(Exchange, UnsafeScratchDirectoryStartsNoPrompt) {
  FakeWorld w;
  // A plain file where the scratch folder should be: no message file can be made, so nothing is
  // delivered or waited for, and the hook ends with status 0.
  ASSERT_TRUE(platform::writeFileReplacing(w.scratch(), "not a directory"));
  ::testing::internal::CaptureStderr();
  auto answer = sendToVoxbellAndWait(request(std::nullopt), w.exchangeWorld());
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(w.exitStatus, 0);
  EXPECT_TRUE(w.sleeps.empty());
  EXPECT_TRUE(w.inboxRecords().empty());
}

}  // namespace
}  // namespace voxbell::bridge
