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
  EXPECT_EQ(formatLogLine("T", 1, "a\nb"), "[T] [1] a\nb\n");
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
