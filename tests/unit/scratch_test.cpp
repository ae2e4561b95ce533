#include "hook/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "hook/log.h"
#include "platform/files.h"
#include "platform/scratch_dir.h"
#include "temp_dir.h"

namespace voxbell::hook {
namespace {

using voxbell::testing::TempDir;

TEST(ScratchDir, UnsafeDirectoriesAreNeverUsed) {
  TempDir tmp;
  std::string realDir = tmp / "real";
  ASSERT_EQ(::mkdir(realDir.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::function<std::string()> make;
    platform::DirectoryTrust trust;
  } cases[] = {
      {"regular file",
       [&] {
         std::string p = tmp / "file";
         EXPECT_TRUE(platform::writeFileReplacing(p, "x"));
         return p;
       },
       platform::DirectoryTrust::notADirectory},
      {"symbolic link to a private directory",
       [&] {
         std::string p = tmp / "link";
         EXPECT_EQ(::symlink(realDir.c_str(), p.c_str()), 0);
         return p;
       },
       platform::DirectoryTrust::symbolicLink},
      {"world-writable directory",
       [&] {
         std::string p = tmp / "open";
         EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
         EXPECT_EQ(::chmod(p.c_str(), 0777), 0);
         return p;
       },
       platform::DirectoryTrust::writableByOthers},
      {"group-writable directory",
       [&] {
         std::string p = tmp / "group";
         EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
         EXPECT_EQ(::chmod(p.c_str(), 0770), 0);
         return p;
       },
       platform::DirectoryTrust::writableByOthers},
      {"another owner's directory",
       [&] {
         std::string p = tmp / "other";
         EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
         if (::chown(p.c_str(), 12345, 12345) != 0) return std::string();
         return p;
       },
       platform::DirectoryTrust::ownedByOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = c.make();
    if (dir.empty()) continue;  // cannot give a directory away without privileges
    EXPECT_EQ(platform::directoryTrust(dir), c.trust);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(scratchDirIsSafe(dir));
    logTo(dir, "must not reach the file");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("must not reach the file"), std::string::npos);
    EXPECT_FALSE(platform::pathExists(dir + "/debug.log"));
    EXPECT_EQ(scratchPath("x", dir), "");
  }
}

TEST(ScratchDir, OwnDirectoryReadableByOthersIsTightened) {
  TempDir tmp;
  std::string dir = tmp / "scratch";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(scratchDirIsSafe(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ScratchPath, RejectsNamesThatLeaveTheDirectory) {
  TempDir tmp;
  EXPECT_EQ(scratchPath("abc-stop-message.txt", tmp.path), tmp / "abc-stop-message.txt");
  EXPECT_EQ(scratchPath("../etc-x", tmp.path), "");
  EXPECT_EQ(scratchPath(std::string("abc\0def", 7), tmp.path), "");
}

TEST(DisableFlags, NameTheSessionOrTheMd5OfTheExactWorkingDirectory) {
  EXPECT_EQ(sessionFlagName("abc"), "disabled-abc");
  EXPECT_EQ(directoryFlagName(""), "disabled-d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(directoryFlagName("The quick brown fox jumps over the lazy dog"),
            "disabled-9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_NE(directoryFlagName("/tmp/ws"), directoryFlagName("/tmp/ws/"));
}

}  // namespace
}  // namespace voxbell::hook
