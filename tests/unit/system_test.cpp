// Whether this machine has the app to wake: a graphical session and the app's desktop entry.
#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace voxbell::platform {
namespace {

// Sets (or, with nullptr, unsets) an environment variable for one test, and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// RFC 4231's test cases 1, 2 and 6 (a key longer than a block is hashed first).
TEST(Digests, HmacSha256AsRfc4231Gives) {
  EXPECT_EQ(hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmacSha256Hex(std::string(131, '\xaa'),
                          "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ApplicationPresence, NeedsAGraphicalSessionAndADesktopEntry) {
  std::string root = ::testing::TempDir() + "presence-" + std::to_string(::getpid());
  std::filesystem::create_directories(root + "/home/applications");
  std::filesystem::create_directories(root + "/shared/applications");
  std::ofstream(root + "/shared/applications/com.example.app.debug.desktop") << "[Desktop Entry]\n";
  const std::vector<std::string> ids = {"com.example.app", "com.example.app.debug"};
  struct Case {
    const char* name;
    const char* wayland;
    const char* display;
    const char* dataDirs;
    bool present;
    std::string why;
  } cases[] = {
      {"no graphical session", nullptr, "", nullptr, false,
       "no graphical session: neither WAYLAND_DISPLAY nor DISPLAY is set"},
      {"X11, no entry anywhere", nullptr, ":0", "/nonexistent", false,
       "no desktop entry com.example.app.desktop or com.example.app.debug.desktop"},
      {"Wayland, the debug build's entry in a shared folder", "wayland-0", nullptr, nullptr, true,
       ""},
      {"relative data folders are ignored", "wayland-0", nullptr, "shared", false,
       "no desktop entry com.example.app.desktop or com.example.app.debug.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dataDirs = c.dataDirs == nullptr ? root + "/shared" : std::string(c.dataDirs);
    ScopedEnv home("XDG_DATA_HOME", (root + "/home").c_str());
    ScopedEnv dirs("XDG_DATA_DIRS", dataDirs.c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv display("DISPLAY", c.display);
    ApplicationPresence found = applicationPresence(ids);
    EXPECT_EQ(found.present, c.present);
    EXPECT_EQ(found.why, c.why);
  }
  std::filesystem::remove_all(root);
}

// Who and where this process is, as a relay tells it in its hello.
TEST(System, UserHostAndBoot) {
  EXPECT_EQ(userId(), static_cast<unsigned>(::getuid()));
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(hostName(), host);
  std::string boot = bootId();
  EXPECT_EQ(boot.size(), 36u) << boot;  // a UUID, without the kernel's line feed
  EXPECT_EQ(boot.find_first_of(" \n"), std::string::npos) << boot;
  EXPECT_EQ(bootId(), boot);
}

}  // namespace
}  // namespace voxbell::platform
