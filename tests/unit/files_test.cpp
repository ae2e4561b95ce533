#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <tuple>

#include "platform/signals.h"
#include "temp_dir.h"

namespace voxbell::platform {
namespace {

using voxbell::testing::TempDir;

std::vector<std::string> appended(FileTail& tail) {
  std::vector<std::string> lines;
  readAppendedLines(tail, [&lines](std::string_view line) {
    lines.emplace_back(line);
    return false;
  });
  return lines;
}

TEST(FileTail, ReadsOnlyWholeLinesAppendedAfterTheStart) {
  TempDir tmp;
  std::string path = tmp / "t";
  ASSERT_TRUE(writeFileReplacing(path, "old\n"));
  FileTail tail = followFile(path, 4);
  EXPECT_TRUE(appended(tail).empty());
  appendFile(path, "a\nb");
  EXPECT_EQ(appended(tail), std::vector<std::string>{"a"});
  appendFile(path, "c\n\n");
  EXPECT_EQ(appended(tail), (std::vector<std::string>{"bc", ""}));
  // A line too long to keep is passed over; the next is read.
  appendFile(path, std::string(kMaxTailLine + 1, 'x') + "\nnext\n");
  EXPECT_EQ(appended(tail), std::vector<std::string>{"next"});
  // `visit` stops the reading when it has found what it looks for.
  appendFile(path, "1\n2\n");
  EXPECT_TRUE(readAppendedLines(tail, [](std::string_view line) { return line == "1"; }));
}

TEST(FileTail, AReplacedCutOrMissingFileEndsTheTail) {
  TempDir tmp;
  std::string path = tmp / "t";
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"replaced", [&] { ASSERT_TRUE(writeFileAtomic(path, "0123456789\nnew\n")); }},
      {"cut short", [&] { ASSERT_TRUE(writeFileReplacing(path, "0\n")); }},
      {"removed", [&] { std::remove(path.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileReplacing(path, "0123456789\n"));
    FileTail tail = followFile(path, 11);
    c.change();
    appendFile(path, "late\n");
    EXPECT_TRUE(appended(tail).empty());
    EXPECT_TRUE(tail.broken);
  }
  EXPECT_TRUE(followFile(tmp / "missing", 0).broken);
  EXPECT_TRUE(followFile(path, 1u << 30).broken);  // shorter than the offset
}

// A log its writer trims from the front (rewriting it in place, keeping its newest lines) or
// starts anew: the lines written after the start, and only those, are read, whatever happens to
// the file between two reads.
TEST(FileTail, ALogIsFollowedThroughTrimsAndNewFiles) {
  TempDir tmp;
  std::string path = tmp / "history.jsonl";
  const std::string before = "a1\nb2\nc3\n";
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void()> change;  // between the start and the next read
    Lines read;
  } cases[] = {
      {"appended", [&] { appendFile(path, "new\n"); }, {"new"}},
      {"trimmed with the new line",
       [&] { ASSERT_TRUE(writeFileReplacing(path, "c3\nnew\n")); },
       {"new"}},
      {"trimmed, a line repeated",
       [&] { ASSERT_TRUE(writeFileReplacing(path, "b2\nc3\nc3\nnew\n")); },
       {"c3", "new"}},
      {"emptied: nothing yet", [&] { ASSERT_TRUE(writeFileReplacing(path, "")); }, {}},
      {"trimmed past what was read",
       [&] { ASSERT_TRUE(writeFileReplacing(path, "x\ny\n")); },
       {"x", "y"}},
      {"removed", [&] { std::remove(path.c_str()); }, {}},
      {"replaced by a new one", [&] { ASSERT_TRUE(writeFileAtomic(path, "fresh\n")); }, {"fresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileReplacing(path, before));
    FileTail tail = followLog(path, before.size());
    EXPECT_TRUE(appended(tail).empty());
    c.change();
    EXPECT_EQ(appended(tail), c.read);
    EXPECT_FALSE(tail.broken);
    // Whatever happened, what is written next is read once.
    appendFile(path, "later\n");
    EXPECT_EQ(appended(tail), Lines{"later"});
  }
  // Emptied and written again at once (a trim seen half way): the place is found again.
  ASSERT_TRUE(writeFileReplacing(path, before));
  FileTail trimmed = followLog(path, before.size());
  ASSERT_TRUE(writeFileReplacing(path, ""));
  EXPECT_TRUE(appended(trimmed).empty());
  ASSERT_TRUE(writeFileReplacing(path, "b2\nc3\nnew\n"));
  EXPECT_EQ(appended(trimmed), Lines{"new"});
  // Not there when following began: all its lines, once it comes.
  std::remove(path.c_str());
  FileTail missing = followLog(path, std::nullopt);
  EXPECT_TRUE(appended(missing).empty());
  ASSERT_TRUE(writeFileReplacing(path, "first\n"));
  EXPECT_EQ(appended(missing), Lines{"first"});
}

// What the tools ask of a path, for each kind of entry a user's folders hold.
TEST(Files, WhatIsAtAPath) {
  TempDir tmp;
  ASSERT_TRUE(writeFileReplacing(tmp / "plain", "x"));
  ASSERT_EQ(::chmod((tmp / "plain").c_str(), 0640), 0);
  ASSERT_TRUE(writeFileReplacing(tmp / "program", "#!/bin/sh\n"));
  ASSERT_EQ(::chmod((tmp / "program").c_str(), 0750), 0);
  std::filesystem::create_directory(tmp / "folder");
  std::filesystem::permissions(tmp / "folder", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(tmp / "program", tmp / "to-program");
  std::filesystem::create_directory_symlink(tmp / "folder", tmp / "to-folder");
  std::filesystem::create_symlink(tmp / "nothing", tmp / "dangling");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  // name, a link, a directory, runnable, its permission bits (0: none readable)
  using Entry = std::tuple<std::string, bool, bool, bool, unsigned>;
  for (const auto& [name, link, folder, runnable, bits] : {
           Entry{"plain", false, false, false, 0640},
           Entry{"program", false, false, true, 0750},
           Entry{"folder", false, true, false, 0700},
           Entry{"to-program", true, false, true, 0750},
           Entry{"to-folder", true, true, false, 0700},
           Entry{"dangling", true, false, false, 0},
           Entry{"pipe", false, false, false, 0600},
           Entry{"missing", false, false, false, 0},
       }) {
    SCOPED_TRACE(name);
    std::string path = tmp / name;
    EXPECT_EQ(isSymbolicLink(path), link);
    EXPECT_EQ(isDirectory(path), folder);
    EXPECT_EQ(isExecutableFile(path), runnable);
    EXPECT_EQ(permissionBits(path).value_or(0), bits);
    // The entry itself, never what a link leads to.
    EXPECT_EQ(entryStamp(path).has_value(), name != "missing");
    EXPECT_EQ(entryStamp(path) == fileStamp(path), !link);
  }
  EXPECT_FALSE(removeEmptyDirectory(tmp.path));  // not empty
  EXPECT_TRUE(removeEmptyDirectory(tmp / "folder"));
  EXPECT_FALSE(pathExists(tmp / "folder"));
}

// A descriptor that cannot give or take anything now says so, unlike one at its end or broken.
TEST(Files, ANonBlockingPipeSaysWhenItIsNotReady) {
  ignoreBrokenPipes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(setNonBlocking(fds[0]));
  ASSERT_TRUE(setNonBlocking(fds[1]));
  char buffer[8];
  EXPECT_EQ(readReady(fds[0], buffer, sizeof buffer), kNotReady);
  EXPECT_EQ(writeReady(fds[1], "abc"), 3);
  EXPECT_EQ(readReady(fds[0], buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  std::string block(4096, 'x');
  long written = 0;
  for (int i = 0; i < 1024 && written != kNotReady; ++i) written = writeReady(fds[1], block);
  EXPECT_EQ(written, kNotReady);  // full
  ::close(fds[0]);
  EXPECT_EQ(writeReady(fds[1], "more"), -1);  // nobody reads: broken, not "not ready"
  ::close(fds[1]);
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(setNonBlocking(fds[0]));
  ::close(fds[1]);
  EXPECT_EQ(readReady(fds[0], buffer, sizeof buffer), 0);  // at its end
  ::close(fds[0]);
}

}  // namespace
}  // namespace voxbell::platform
