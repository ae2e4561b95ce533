#include "context/git.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::context {
namespace {

using voxbell::testing::TempDir;

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(LastPathComponent, PlatformSense) {
  struct Case {
    const char* path;
    const char* last;
  } cases[] = {{"/a/b", "b"}, {"/a/b/", "b"},   {"/a/b//", "b"}, {"/", "/"},
               {"//", "/"},   {"name", "name"}, {"", ""},        {"/a b.c", "a b.c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
  }
}

TEST(ProjectInfo, FromRealRepositories) {
  TempDir tmp;
  std::string repo = tmp / "my-repo";
  sh("git init -q -b feature/voice '" + repo + "' && mkdir -p '" + repo + "/sub/dir'");
  std::string detached = tmp / "detached";
  sh("git init -q '" + detached + "' && cd '" + detached +
     "' && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one && "
     "git checkout -q --detach");
  std::string committed = tmp / "committed";
  sh("git init -q -b main '" + committed + "' && cd '" + committed +
     "' && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one && "
     "git checkout -q -b topic/x && mkdir sub");
  std::string plain = tmp / "plain dir";
  ASSERT_TRUE(platform::createDirectories(plain));
  struct Case {
    std::string cwd;
    std::string project;
    std::string branch;
  } cases[] = {
      {repo, "my-repo", "feature/voice"},
      {repo + "/sub/dir", "my-repo", "feature/voice"},
      {repo + "/", "my-repo", "feature/voice"},  // no commit yet: HEAD names nothing
      {committed, "committed", "topic/x"},
      {committed + "/sub", "committed", "topic/x"},
      {committed + "/.git", ".git", ""},  // inside the git directory: no work tree
      {detached, "detached", ""},
      {plain, "plain dir", ""},
      {tmp / "missing", "missing", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    ProjectInfo info = getProjectInfo(c.cwd);
    EXPECT_EQ(info.projectName, c.project);
    EXPECT_EQ(info.gitBranch, c.branch);
  }
}

}  // namespace
}  // namespace voxbell::context
