#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace voxbell::platform
