#include "hook/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::hook {
namespace {

using voxbell::testing::TempDir;

TEST(LogLine, Format) {
  EXPECT_EQ(formatLogLine("2026-12-16T14:00:00Z", 4242, "Hook started"),
            "[2026-12-16T14:00:00Z] [4242] Hook started\n");
  EXPECT_EQ(formatLogLine("2026-12-16T14:00:00Z", 1, ""), "[2026-12-16T14:00:00Z] [1] \n");
  // Outside text never starts a line of its own, nor reaches a terminal as a control sequence;
  // UTF-8 text passes as it is.
  EXPECT_EQ(formatLogLine("T", 1, "a\nb\r\n[T] [1] forged"), "[T] [1] a\\nb\\r\\n[T] [1] forged\n");
  EXPECT_EQ(formatLogLine("T", 1, "\x1b[2J\t\x7f\x01 caf\xC3\xA9"),
            "[T] [1] \\x1b[2J\\t\\x7f\\x01 caf\xC3\xA9\n");
}

// The log is bounded: a file that has reached the limit becomes the older one (replacing an
// earlier older one) and the line begins a new file; below the limit nothing moves.
TEST(Log, AFullLogFileIsRotatedOnce) {
  TempDir tmp;
  std::string dir = tmp / "scratch";
  ::testing::internal::CaptureStderr();
  logTo(dir, "first");
  std::string full(kLogRotateBytes, 'x');
  ASSERT_TRUE(platform::writeFileReplacing(dir + "/debug.log", full));
  ASSERT_TRUE(platform::writeFileReplacing(dir + "/debug.log.1", "oldest"));
  logTo(dir, "second");
  logTo(dir, "third");
  std::ignore = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(platform::readFile(dir + "/debug.log.1"), full);
  auto file = platform::readFile(dir + "/debug.log").value_or("");
  EXPECT_NE(file.find("] second\n"), std::string::npos) << file;
  EXPECT_NE(file.find("] third\n"), std::string::npos) << file;
  EXPECT_EQ(file.find('x'), std::string::npos);
}

TEST(Log, CreatesAPrivateDirectoryAndWritesTheSameLineToBothSinks) {
  TempDir tmp;
  std::string dir = tmp / "scratch";
  ::testing::internal::CaptureStderr();
  logTo(dir, "first /line");
  std::string err = ::testing::internal::GetCapturedStderr();
  auto file = platform::readFile(dir + "/debug.log");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, err);
  EXPECT_TRUE(
      std::regex_match(*file, std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[)" +
                                         std::to_string(::getpid()) + R"(\] first /line\n)")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/debug.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace voxbell::hook
