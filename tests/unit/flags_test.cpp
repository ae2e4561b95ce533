#include "permissions/flags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::permissions {
namespace {

namespace fs = std::filesystem;
using voxbell::testing::TempDir;

TEST(PermissionMemory, KeptGrantsReadBackAndAddUp) {
  TempDir tmp;
  EXPECT_EQ(readExactGrants("s", "Bash", tmp.path), std::vector<ExactGrant>{});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(recordExactGrant("s", "Bash", {"rm -rf build", "/p"}, tmp.path));
  EXPECT_TRUE(recordExactGrant("s", "Bash", {"make \"x\"\n", "/p/sub"}, tmp.path));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("] Always-allow: kept [\"rm -rf build\"] in [\"/p\"] for session=s\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(readExactGrants("s", "Bash", tmp.path),
            (std::vector<ExactGrant>{{"rm -rf build", "/p"}, {"make \"x\"\n", "/p/sub"}}));
  EXPECT_EQ(readExactGrants("s", "Read", tmp.path), std::vector<ExactGrant>{});
  EXPECT_EQ(readExactGrants("t", "Bash", tmp.path), std::vector<ExactGrant>{});
  EXPECT_FALSE(bypassFlagIsSet("s", tmp.path));
  EXPECT_TRUE(createBypassFlag("s", tmp.path));
  EXPECT_TRUE(bypassFlagIsSet("s", tmp.path));
  EXPECT_FALSE(bypassFlagIsSet("t", tmp.path));
  EXPECT_EQ(fs::status(tmp / "grant-key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(formatRuleList({"a\"b", "c\\d\n"}), R"(["a\"b", "c\\d\n"])");
}

// Only a file the hook wrote for the session counts: whatever else a tool call can leave at the
// name grants nothing.
TEST(PermissionMemory, NothingButTheHooksOwnFileGrants) {
  struct Forgery {
    std::string name;
    std::function<void(const TempDir&, const std::string& path)> make;
  };
  auto write = [](const std::string& path, const std::string& text) {
    ASSERT_TRUE(platform::writeFileReplacing(path, text));
  };
  const Forgery forgeries[] = {
      {"a folder", [](const TempDir&, const std::string& p) { fs::create_directory(p); }},
      {"an empty file", [&](const TempDir&, const std::string& p) { write(p, ""); }},
      {"a wildcard line", [&](const TempDir&, const std::string& p) { write(p, "*\n"); }},
      {"a dangling link",
       [](const TempDir&, const std::string& p) { fs::create_symlink("/x", p); }},
      {"a link to the real one",
       [](const TempDir& t, const std::string& p) {
         ASSERT_TRUE(createBypassFlag("real", t.path));
         ASSERT_TRUE(recordExactGrant("real", "Bash", {"ls", "/p"}, t.path));
         fs::create_symlink(p.substr(p.rfind('/') + 1).starts_with("s-bypass")
                                ? t / "real-bypass-perms"
                                : t / "real-autoaccept-Bash",
                            p);
       }},
      {"another session's, copied",
       [](const TempDir& t, const std::string& p) {
         ASSERT_TRUE(createBypassFlag("other", t.path));
         ASSERT_TRUE(recordExactGrant("other", "Bash", {"ls", "/p"}, t.path));
         fs::copy_file(p.find("bypass") != std::string::npos ? t / "other-bypass-perms"
                                                             : t / "other-autoaccept-Bash",
                       p);
       }},
      {"readable by others",
       [](const TempDir& t, const std::string& p) {
         ASSERT_TRUE(createBypassFlag("s", t.path));
         ASSERT_TRUE(recordExactGrant("s", "Bash", {"ls", "/p"}, t.path));
         fs::permissions(p, fs::perms::others_read, fs::perm_options::add);
       }},
      {"sealed with another key",
       [](const TempDir& t, const std::string&) {
         ASSERT_TRUE(createBypassFlag("s", t.path));
         ASSERT_TRUE(recordExactGrant("s", "Bash", {"ls", "/p"}, t.path));
         fs::remove(t / "grant-key");
         ASSERT_TRUE(createBypassFlag("unrelated", t.path));
       }},
  };
  for (const auto& f : forgeries) {
    SCOPED_TRACE(f.name);
    TempDir bypassDir;
    f.make(bypassDir, bypassDir / "s-bypass-perms");
    EXPECT_FALSE(bypassFlagIsSet("s", bypassDir.path));
    TempDir exactDir;
    f.make(exactDir, exactDir / "s-autoaccept-Bash");
    EXPECT_EQ(readExactGrants("s", "Bash", exactDir.path), std::vector<ExactGrant>{});
  }
}

// A session id no agent gives (a line break, "*", "?", NUL) keeps nothing and reads nothing.
TEST(PermissionMemory, AForgedSessionIdKeepsNothing) {
  TempDir tmp;
  for (const std::string& sid :
       std::vector<std::string>{"", "s*", "s?", "s\n", "s\r", std::string("s\0", 2)}) {
    SCOPED_TRACE(sid);
    EXPECT_FALSE(sessionKeepsRules(sid));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(createBypassFlag(sid, tmp.path));
    EXPECT_FALSE(recordExactGrant(sid, "Bash", {"ls", "/"}, tmp.path));
    std::ignore = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(tmp.path));
    EXPECT_FALSE(bypassFlagIsSet(sid, tmp.path));
  }
  EXPECT_TRUE(sessionKeepsRules("949f5e8a-0d2c-4c1a-9a57-2f4b0b3f3d1e"));
}

}  // namespace
}  // namespace voxbell::permissions
