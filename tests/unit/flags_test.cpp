#include "permissions/flags.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_dir.h"

namespace voxbell::permissions {
namespace {

using voxbell::testing::TempDir;

TEST(PermissionMemory, RulesFileMerging) {
  TempDir tmp;
  auto suggest = [](std::vector<std::string> contents) {
    return AlwaysAllowGrant{false, std::move(contents)};
  };
  std::string file = tmp / "s-autoaccept-Bash";
  auto write = [&](AlwaysAllowGrant grant, bool wholeTool) {
    grant.wholeTool = wholeTool;
    ::testing::internal::CaptureStderr();
    recordAlwaysAllowRules("s", "Bash", grant, tmp.path);
    return ::testing::internal::GetCapturedStderr();
  };
  std::string log = write(suggest({"A"}), false);
  EXPECT_NE(log.find("] Always-allow: wrote rules to " + file + ": [\"A\"]\n"), std::string::npos)
      << log;
  EXPECT_EQ(platform::readFile(file), "A");
  write(suggest({"B"}), false);
  write(suggest({"A"}), false);
  EXPECT_EQ(platform::readFile(file), "A\nB\nA");
  EXPECT_EQ(readRules("s", "Bash", tmp.path), (std::vector<std::string>{"A", "B", "A"}));
  log = write(suggest({"C"}), true);
  EXPECT_NE(log.find(": [\"*\"]\n"), std::string::npos);
  EXPECT_EQ(platform::readFile(file), "*");
  write(suggest({"D"}), false);
  EXPECT_EQ(platform::readFile(file), "*");

  // An "always" without rule contents creates an empty file, which the next one replaces.
  log = write({}, false);
  EXPECT_NE(log.find(": []\n"), std::string::npos);
  std::filesystem::remove(file);
  write({}, false);
  EXPECT_EQ(platform::readFile(file), "");
  EXPECT_EQ(readRules("s", "Bash", tmp.path), std::vector<std::string>{});
  write(suggest({"E"}), false);
  EXPECT_EQ(platform::readFile(file), "E");

  // Reading: empty pieces dropped, nothing trimmed; unusable names read as nothing.
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "s-autoaccept-Read", "A\n\n B\r\n"));
  EXPECT_EQ(readRules("s", "Read", tmp.path), (std::vector<std::string>{"A", " B\r"}));
  EXPECT_EQ(readRules("s", "Missing", tmp.path), std::nullopt);
  EXPECT_EQ(readRules("s/..", "Read", tmp.path), std::nullopt);
  EXPECT_EQ(formatRuleList({"a\"b", "c\\d\n"}), R"(["a\"b", "c\\d\n"])");
}

// A session id no agent gives (a line break, "*", "?", NUL) keeps nothing and reads nothing.
TEST(PermissionMemory, AForgedSessionIdKeepsNoRules) {
  TempDir tmp;
  for (const std::string& sid :
       std::vector<std::string>{"s*", "s?", "s\n", "s\r", std::string("s\0", 2)}) {
    SCOPED_TRACE(sid);
    EXPECT_FALSE(sessionKeepsRules(sid));
    ::testing::internal::CaptureStderr();
    recordAlwaysAllowRules(sid, "Bash", {true, {}}, tmp.path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("] Always-allow: nothing kept: the session id holds a line break, *, ? or "
                       "NUL\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
    if (sid.find('\0') == std::string::npos) {
      ASSERT_TRUE(platform::writeFileReplacing(tmp / (sid + "-autoaccept-Bash"), "*"));
      EXPECT_EQ(readRules(sid, "Bash", tmp.path), std::nullopt);
      std::filesystem::remove(tmp / (sid + "-autoaccept-Bash"));
    }
  }
  EXPECT_TRUE(sessionKeepsRules("949f5e8a-0d2c-4c1a-9a57-2f4b0b3f3d1e"));
}

}  // namespace
}  // namespace voxbell::permissions
