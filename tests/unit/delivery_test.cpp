/*
 * Checks how records reach the desktop app and how the app is found running. The inbox tests write
 * payload files and look at their name, content and mode; the wake-up tests cover the URL scheme
 * taken from the environment. The last two tests replace the process list and the cgroup tree with
 * temporary directories, so the result does not depend on what runs on the machine. The user's
 * unit tree is consulted first, and the process list serves where that tree is missing.
 */
#include "bridge/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "platform/files.h"
#include "platform/system.h"
#include "temp_dir.h"

namespace voxbell::bridge {
namespace {

using voxbell::testing::TempDir;

TEST(Inbox, WritesOneCompleteFileNamedByAnUpperCaseUuid) {
  TempDir tmp;
  // None of these directories exists yet, so the write has to create the whole chain.
  std::string inbox = tmp / "a/b/voxbell/agent/inbox";
  AgentInboxPayload p;
  p.sessionId = "abc";
  ASSERT_TRUE(writeInboxPayload(p, inbox));
  auto names = platform::listDirectory(inbox);
  ASSERT_TRUE(names.has_value());
  // Exactly one entry also shows that no temporary file is left beside the record, where the app
  // could pick it up.
  ASSERT_EQ(names->size(), 1u);
  const std::string& name = names->front();
  EXPECT_TRUE(std::regex_match(
      name, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json")))
      << name;
  // Fields that were not set are left out of the record entirely, and the kind defaults to
  // "dismiss".
  EXPECT_EQ(platform::readFile(inbox + "/" + name), R"({"kind":"dismiss","sessionId":"abc"})");
  struct stat st {};
  ASSERT_EQ(::stat((inbox + "/" + name).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Inbox, AFailedWriteIsLoggedAndReported) {
  TempDir tmp;
  // A regular file stands where a directory is needed, so creating the inbox fails whatever rights
  // the test runs with.
  ASSERT_TRUE(platform::writeFileReplacing(tmp / "file", ""));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(writeInboxPayload(AgentInboxPayload{}, tmp / "file/inbox"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] Failed to create inbox directory: cannot create directory"),
            std::string::npos)
      << err;
}

TEST(Inbox, DirectoryFollowsTheApplicationDataFolder) {
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(inboxDirectory(), "/x/data/voxbell/agent/inbox");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks, and the
  // default below HOME is used.
  EXPECT_EQ(inboxDirectory(), "/home/u/.local/share/voxbell/agent/inbox");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(WakeUp, SchemeAndUrl) {
  ::unsetenv("VOXBELL_SCHEME");
  EXPECT_EQ(detectScheme(), "voxbell-debug");
  ::setenv("VOXBELL_SCHEME", "", 1);
  // Set but empty is not the same as unset: the empty scheme is kept, and wakeURL then gives no
  // URL for it.
  EXPECT_EQ(detectScheme(), "");
  ::setenv("VOXBELL_SCHEME", "voxbell", 1);
  EXPECT_EQ(detectScheme(), "voxbell");
  ::unsetenv("VOXBELL_SCHEME");

  // A scheme starts with a letter and goes on with letters, digits, "+", "-" or ".", as in the URI
  // standard. "v2.app+x" passes, while "9app" fails on its first character.
  struct Case {
    const char* scheme;
    std::optional<std::string> url;
  } cases[] = {
      {"voxbell-debug", "voxbell-debug://agent-wake"},
      {"v2.app+x", "v2.app+x://agent-wake"},
      {"", std::nullopt},
      {"-x", std::nullopt},  // would read as an option to the opener
      {"a b", std::nullopt},
      {"a/b", std::nullopt},
      {"9app", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    EXPECT_EQ(wakeURL(c.scheme), c.url);
  }
}

TEST(RunningApps, ReadsDesktopApplicationIdsFromCgroups) {
  const std::vector<std::string> ids{"com.fernwick.voxbell", "com.fernwick.voxbell.debug"};
  // The id must match as a whole within an "app-" unit: "voxbellx" and "voxbell.debugger" are
  // other applications although they begin with a known id. The system service bears the id but is
  // no desktop application unit.
  struct Case {
    const char* cgroup;
    bool running;
  } cases[] = {
      {"0::/user.slice/user-0.slice/user@0.service/app.slice/"
       "app-gnome-com.fernwick.voxbell-4242.scope\n",
       true},
      {"0::/user.slice/user@0.service/app.slice/"
       "app-gnome-com.fernwick.voxbell.debug@a1b2.service\n",
       true},
      {"0::/user.slice/user@0.service/app.slice/app-flatpak-com.fernwick.voxbell-12345.scope\n",
       true},
      {"0::/user.slice/user@0.service/app.slice/app-com.fernwick.voxbell-77.scope\n", true},
      {"0::/user.slice/user@0.service/app.slice/app-gnome-com.fernwick.voxbellx-1.scope\n", false},
      {"0::/user.slice/user@0.service/app.slice/app-gnome-com.fernwick.voxbell.debugger-1.scope\n",
       false},
      {"0::/user.slice/user@0.service/app.slice/app-gnome-org.example.App-1.scope\n", false},
      {"0::/system.slice/com.fernwick.voxbell.service\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cgroup);
    TempDir proc;
    ASSERT_TRUE(platform::createDirectories(proc / "4242"));
    // The "self" entry names the app in every case, so the cases expecting false would fail if
    // entries other than process ids were read.
    ASSERT_TRUE(platform::createDirectories(proc / "self"));
    ASSERT_TRUE(platform::writeFileReplacing(proc / "4242/cgroup", c.cgroup));
    ASSERT_TRUE(platform::writeFileReplacing(
        proc / "self/cgroup", "0::/app-gnome-com.fernwick.voxbell-1.scope\n"));  // not a pid
    // The cgroup tree given here does not exist, which makes the check fall back on the process
    // list.
    EXPECT_EQ(platform::isApplicationRunning(ids, proc.path, proc / "no-cgroup-tree"), c.running);
  }
  // With neither source present the app counts as not running.
  EXPECT_FALSE(platform::isApplicationRunning(ids, "/nonexistent-proc", "/nonexistent-cgroup"));
}

TEST(RunningApps, ReadsTheUsersUnitTreeWhereThereIsOne) {
  const std::vector<std::string> ids{"com.fernwick.voxbell", "com.fernwick.voxbell.debug"};
  std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* unit;  // below the user's manager
    // The content of cgroup.procs decides, not the mere existence of the unit: a unit whose list
    // is empty has no process left and does not count.
    const char* procs;
    bool running;
  } cases[] = {
      {"app.slice/app-gnome-com.fernwick.voxbell-4242.scope", "4242\n", true},
      {"app.slice/app-flatpak-com.fernwick.voxbell.debug-12.scope", "12\n", true},
      {"app.slice/app-gnome-com.fernwick.voxbell-4242.scope", "", false},  // emptied
      {"app.slice/app-gnome-org.example.App-1.scope", "1\n", false},
      {"session.slice/org.gnome.Shell@wayland.service", "7\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    TempDir cgroup;
    std::string unit =
        cgroup / ("user.slice/user-" + uid + ".slice/user@" + uid + ".service/" + c.unit);
    ASSERT_TRUE(platform::createDirectories(unit));
    ASSERT_TRUE(platform::writeFileReplacing(unit + "/cgroup.procs", c.procs));
    // The tree alone decides: a process list naming the app is not read.
    TempDir proc;
    ASSERT_TRUE(platform::createDirectories(proc / "4242"));
    ASSERT_TRUE(platform::writeFileReplacing(
        proc / "4242/cgroup", "0::/user.slice/app-gnome-com.fernwick.voxbell-4242.scope\n"));
    EXPECT_EQ(platform::isApplicationRunning(ids, proc.path, cgroup.path), c.running);
  }
}

}  // namespace
}  // namespace voxbell::bridge
