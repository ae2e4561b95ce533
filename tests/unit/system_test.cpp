// Whether this machine has the app to wake: a graphical session and the app's desktop entry.
#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace voxbell::platform
