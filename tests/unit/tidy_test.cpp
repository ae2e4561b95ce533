#include "bridge/tidy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::bridge {
namespace {

using std::chrono::minutes;
using voxbell::testing::TempDir;

// No process can have this id (above every system's pid_max): its hook has ended.
const std::string kEnded = "2147483646";
const std::string kLive = std::to_string(::getpid());

void write(const TempDir& tmp, const std::string& name, minutes age) {
  ASSERT_TRUE(platform::writeFileReplacing(tmp / name, "x")) << name;
  std::filesystem::last_write_time(tmp / name, std::filesystem::file_time_type::clock::now() - age);
}

TEST(Tidy, TheOwnerIsReadFromTheHooksOwnNamesOnly) {
  EXPECT_EQ(fileOwner("s-12-message.txt"), 12);
  EXPECT_EQ(fileOwner("s-stop-12-response.txt"), 12);
  EXPECT_EQ(fileOwner("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0-12-message.txt"), 12);
  EXPECT_EQ(fileOwner("s-12-message.txt.tmp-34-0"), 34);  // written by process 34
  EXPECT_EQ(fileOwner("s-autoaccept-Bash.tmp-34-2"), 34);
  // No process id in the name, or none a process can have; no name of a prompt's file.
  for (const char* name :
       {"s-stop-message.txt", "s-+12-message.txt", "s-0-message.txt", "s-99999999999-message.txt",
        "-12-message.txt", "s-12-message.txt.tmp-x-1", "s-12-message.txt.tmp-34-", "s-12-withdrawn",
        "debug.log.1", "grant-key"}) {
    EXPECT_EQ(fileOwner(name), std::nullopt) << name;
  }
}

// Only the hook's own files of hooks that have ended go, once an hour old; the replaced files of
// the looking prompt's own session whatever their age; the prompt's own files and everything else
// stay, a folder and what is in it too.
TEST(Tidy, OnlyFilesOfEndedHooksGo) {
  TempDir tmp;
  struct Case {
    std::string name;
    minutes age;
    bool removed;
  } cases[] = {
      {"other-" + kEnded + "-message.txt", minutes(120), true},
      {"other-" + kEnded + "-response.txt", minutes(61), true},
      {"other-stop-" + kEnded + "-message.txt", minutes(120), true},
      {"other-" + kEnded + "-message.txt.tmp-" + kEnded + "-0", minutes(120), true},
      {"other-2147483645-message.txt", minutes(50), false},      // within the grace period
      {"other-" + kLive + "-message.txt", minutes(120), false},  // its hook still waits
      {"other-stop-" + kLive + "-response.txt", minutes(120), false},
      {"other-stop-message.txt", minutes(120), false},  // another session's: no owner to judge
      {"other-x-message.txt", minutes(120), false},
      {"sess-stop-" + kEnded + "-message.txt", minutes(0), true},  // replaced by this prompt
      {"sess-stop-message.txt", minutes(0), true},
      {"sess-stop-" + kLive + "-response.txt", minutes(120), false},
      {"sess-stop-2147483644-message.txt", minutes(120), false},  // this prompt's own
      {"sess-stopper-" + kEnded + "-message.txt", minutes(0), false},
      {"other-" + kEnded + "-bypass-perms", minutes(120), false},
      {"other-autoaccept-Bash", minutes(120), false},
      {"other-withdrawn", minutes(120), false},
      {"other-prompt-typed", minutes(120), false},
      {"other-task-finished", minutes(120), false},
      {"other-transcript-memo", minutes(120), false},
      {"other-stop-kept", minutes(120), false},
      {"disabled-other", minutes(120), false},
      {"disabled-0123456789abcdef0123456789abcdef", minutes(120), false},
      {"grant-key", minutes(120), false},
      {"debug.log", minutes(120), false},
      {"debug.log.1", minutes(120), false},
  };
  size_t gone = 0;
  for (const auto& c : cases) {
    write(tmp, c.name, c.age);
    gone += c.removed ? 1 : 0;
  }
  std::filesystem::create_directory(tmp / "relay-far");
  write(tmp, "relay-far/x-" + kEnded + "-message.txt", minutes(120));
  std::filesystem::create_directory(tmp / ("folder-" + kEnded + "-message.txt"));

  auto dir = platform::Directory::open(tmp.path);
  Tidied tidied = tidyScratchDirectory(
      dir, platform::nowNs(),
      {"sess-stop", "sess-stop-2147483644-message.txt", "sess-stop-2147483644-response.txt"});
  EXPECT_TRUE(tidied.looked);
  EXPECT_EQ(tidied.removed, gone);
  EXPECT_FALSE(tidied.more);
  for (const auto& c : cases) {
    EXPECT_EQ(platform::pathExists(tmp / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(platform::pathExists(tmp / ("relay-far/x-" + kEnded + "-message.txt")));
  EXPECT_TRUE(platform::pathExists(tmp / ("folder-" + kEnded + "-message.txt")));
}

// One look per interval, marked by the marker's time; a look that reached its bound leaves the
// rest to the very next prompt; no look at all where the mark cannot be made.
TEST(Tidy, LooksAtMostOncePerIntervalAndGoesOnWhereItStopped) {
  TempDir tmp;
  auto dir = platform::Directory::open(tmp.path);
  for (size_t i = 0; i < kTidyBatch + 5; ++i) {
    write(tmp, "s" + std::to_string(i) + "-" + kEnded + "-message.txt", minutes(120));
  }
  long long now = platform::nowNs();
  Tidied first = tidyScratchDirectory(dir, now);
  EXPECT_TRUE(first.looked);
  EXPECT_EQ(first.removed, kTidyBatch);
  EXPECT_TRUE(first.more);
  Tidied rest = tidyScratchDirectory(dir, now);
  EXPECT_TRUE(rest.looked);
  EXPECT_EQ(rest.removed, 5u);
  EXPECT_FALSE(rest.more);
  ASSERT_TRUE(platform::pathExists(tmp / std::string(kTidiedMarkerName)));

  write(tmp, "late-" + kEnded + "-message.txt", minutes(120));
  EXPECT_FALSE(tidyScratchDirectory(dir, now + kTidyIntervalNs - 1000000000LL).looked);
  EXPECT_TRUE(platform::pathExists(tmp / ("late-" + kEnded + "-message.txt")));
  // The clock set back by more than the interval: the marker lies in the future.
  Tidied setBack = tidyScratchDirectory(dir, now - kTidyIntervalNs - 1000000000LL);
  EXPECT_TRUE(setBack.looked);
  EXPECT_EQ(setBack.removed, 1u);
  EXPECT_TRUE(tidyScratchDirectory(dir, now + 2 * kTidyIntervalNs).looked);

  std::filesystem::remove(tmp / std::string(kTidiedMarkerName));
  std::filesystem::create_directory(tmp / std::string(kTidiedMarkerName));  // cannot be replaced
  write(tmp, "more-" + kEnded + "-message.txt", minutes(120));
  EXPECT_FALSE(tidyScratchDirectory(dir, now + 4 * kTidyIntervalNs).looked);
  EXPECT_TRUE(platform::pathExists(tmp / ("more-" + kEnded + "-message.txt")));
}

// A turn's end finds the session's earlier kept files through its register: those of hooks that
// ended go, those of a hook still waiting (a second terminal) stay and stay registered, lines that
// are no key of the kind remove nothing; the register keeps a bounded number of keys.
TEST(Tidy, ASessionsKeptFilesAreFoundThroughItsRegister) {
  TempDir tmp;
  auto dir = platform::Directory::open(tmp.path);
  for (const std::string& key : {"stop-" + kEnded, "stop-" + kLive, std::string("foreign")}) {
    write(tmp, "sess-" + key + "-message.txt", minutes(0));
    write(tmp, "sess-" + key + "-response.txt", minutes(0));
  }
  ASSERT_TRUE(platform::writeFileReplacing(
      tmp / "sess-stop-kept", "stop-" + kEnded + "\nstop-" + kLive + "\nforeign\nstop-../x\n"));
  replaceKeptFiles(dir, "sess", "stop", "stop-13");
  EXPECT_FALSE(platform::pathExists(tmp / ("sess-stop-" + kEnded + "-message.txt")));
  EXPECT_FALSE(platform::pathExists(tmp / ("sess-stop-" + kEnded + "-response.txt")));
  for (const std::string& key : {"stop-" + kLive, std::string("foreign")}) {
    EXPECT_TRUE(platform::pathExists(tmp / ("sess-" + key + "-message.txt"))) << key;
    EXPECT_TRUE(platform::pathExists(tmp / ("sess-" + key + "-response.txt"))) << key;
  }
  EXPECT_EQ(platform::readFile(tmp / "sess-stop-kept"), "stop-" + kLive + "\nstop-13\n");

  std::string many;
  for (int i = 0; i < 40; ++i) many += "stop-" + kLive + "\n";
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "sess-stop-kept", many));
  replaceKeptFiles(dir, "sess", "stop", "stop-14");
  std::string kept = platform::readFile(tmp / "sess-stop-kept").value_or("");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 16);
  EXPECT_TRUE(kept.ends_with("\nstop-14\n"));
}

}  // namespace
}  // namespace voxbell::bridge
